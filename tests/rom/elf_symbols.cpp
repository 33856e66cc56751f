/*
 * Reads an ELF file once, in the constructor, into a list of segments and a map from function
 * address to plain name; the const queries then work from those two alone. A word is put together
 * from two halfword lookups, so both sizes share one bounds check.
 */
#include "elf_symbols.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "imagefile/elf.h"

namespace romtest {

namespace {

std::string plainName(const std::string& mangled) {
  int status = 0;
  // The demangler mallocs its result, so the holder releases it with free. A name it refuses is
  // kept unchanged.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  const std::size_t paren = name.find('(');
  return paren == std::string::npos ? name : name.substr(0, paren);
}

}  // namespace

ElfSymbols::ElfSymbols(const std::string& path) {
  const imagefile::ElfContents elf = imagefile::ReadElfFile(path);
  for (const imagefile::LoadHeader& load : elf.loads) {
    Segment segment{load.address, load.memorySize, {}};
    for (const imagefile::Chunk& chunk : elf.segments) {
      // A load header with no chunk of the same address and size keeps empty bytes, so lookups in
      // it give nullopt.
      if (chunk.piece.address == load.address && chunk.bytes.size() == load.fileSize) {
        segment.bytes = chunk.bytes;
      }
    }
    segments_.push_back(std::move(segment));
  }
  for (const auto& [address, name] : elf.functions) functions_[address] = plainName(name);
}

std::optional<std::uint16_t> ElfSymbols::halfword(std::uint32_t address) const {
  for (const Segment& s : segments_) {
    // Testing the address first keeps the unsigned subtraction from wrapping. With 4 bytes, offset
    // 2 passes (2 + 2 <= 4) and offset 3 fails.
    if (address >= s.address && address - s.address + 2 <= s.bytes.size()) {
      const std::size_t at = address - s.address;
      return static_cast<std::uint16_t>(s.bytes[at] | s.bytes[at + 1] << 8);
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ElfSymbols::word(std::uint32_t address) const {
  const auto low = halfword(address), high = halfword(address + 2);
  if (!low || !high) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*low) | static_cast<std::uint32_t>(*high) << 16;
}

std::string ElfSymbols::functionAt(std::uint32_t address) const {
  const auto it = functions_.find(address & ~1u);
  return it == functions_.end() ? std::string() : it->second;
}

}  // namespace romtest
