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

// A load segment's header, whether it holds file bytes or not.
struct LoadHeader {
  std::uint32_t address = 0;  // physical
  std::uint32_t fileSize = 0;
  std::uint32_t memorySize = 0;
};

struct ElfContents {
  std::uint32_t entry = 0;
  std::vector<Chunk> segments;                   // in file order, none empty
  std::vector<LoadHeader> loads;                 // every load segment, in file order
  std::map<std::string, std::uint32_t> symbols;  // the symbol table's named symbols, by value
  // The function symbols' names as the file holds them, by address (Thumb
  // bit cleared).
  std::map<std::uint32_t, std::string> functions;
};

// Throws Invalid naming the file, the offset and the problem. A file without
// a symbol table, or with one that does not fit the file, has no symbols.
ElfContents ReadElfContents(const std::vector<std::uint8_t>& file, const std::string& name);
// ReadFileBytes and then ReadElfContents.
ElfContents ReadElfFile(const std::string& path);

}  // namespace imagefile

#endif  // IMAGEFILE_ELF_H
