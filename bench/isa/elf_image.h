// The loadable contents of a 32-bit little-endian ARM ELF file: its PT_LOAD
// segments at their physical (load) addresses, as a debug probe writes them.
#ifndef BENCH_ISA_ELF_IMAGE_H
#define BENCH_ISA_ELF_IMAGE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct ElfSegment {
  std::uint32_t address;  // physical address
  std::vector<std::uint8_t> bytes;  // the file's bytes (segments without any are left out)
};

struct ElfImage {
  std::uint32_t entry = 0;
  std::vector<ElfSegment> segments;
  std::map<std::string, std::uint32_t> symbols;  // the symbol table's named symbols, by value
};

// Throws std::runtime_error naming the file and the problem.
ElfImage readElfImage(const std::string& path);
// The same for bytes already read; `name` is used in error messages.
ElfImage parseElfImage(const std::vector<std::uint8_t>& file, const std::string& name);

// Throws std::runtime_error naming the file when it cannot be read.
std::vector<std::uint8_t> readFileBytes(const std::string& path);

}  // namespace bench

#endif  // BENCH_ISA_ELF_IMAGE_H
