// An ELF32 little-endian ARM executable as a flash programmer and a debugger
// see it: the file bytes of its load segments at their physical addresses,
// its entry point and its named symbols.
#ifndef IMAGEFILE_ELF_H
#define IMAGEFILE_ELF_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readers.h"

namespace imagefile {

struct ElfContents {
  std::uint32_t entry = 0;
  std::vector<Chunk> segments;                   // in file order, none empty
  std::map<std::string, std::uint32_t> symbols;  // the symbol table's named symbols, by value
};

// Throws Invalid naming the file, the offset and the problem. A file without
// a symbol table, or with one that does not fit the file, has no symbols.
ElfContents ReadElfContents(const std::vector<std::uint8_t>& file, const std::string& name);
// ReadFileBytes and then ReadElfContents.
ElfContents ReadElfFile(const std::string& path);

}  // namespace imagefile

#endif  // IMAGEFILE_ELF_H
