/*
 * Reads an ELF file once, in the constructor, into two tables that the lookups then use without
 * touching the file again. A bounds-checked reader holds the whole file while the constructor
 * walks the program headers for loadable segments and the section headers for symbol tables. word
 * is built from two calls of halfword, which searches the segments; functionAt looks in the map of
 * function names. A missing, truncated or unsuitable file ends construction with an exception.
 */
#include "elf_symbols.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace romtest {

namespace {

constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr unsigned kSttFunc = 2;

class Reader {
 public:
  Reader(std::string path, std::vector<std::uint8_t> bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}

  std::uint32_t u32(std::size_t offset) const {
    need(offset, 4);
    return static_cast<std::uint32_t>(bytes_[offset]) | static_cast<std::uint32_t>(bytes_[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes_[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes_[offset + 3]) << 24;
  }
  std::uint16_t u16(std::size_t offset) const {
    need(offset, 2);
    return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
  }
  std::uint8_t u8(std::size_t offset) const {
    need(offset, 1);
    return bytes_[offset];
  }
  std::vector<std::uint8_t> range(std::size_t offset, std::size_t size) const {
    need(offset, size);
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes_.begin() + static_cast<std::ptrdiff_t>(offset + size)};
  }
  std::string string(std::size_t offset) const {
    std::string s;
    while (u8(offset) != 0) {
      s += static_cast<char>(u8(offset++));
    }
    return s;
  }
  [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(path_ + ": " + what); }

 private:
  // Compares size with what is left after offset instead of adding the two, since the sum could
  // wrap and let a huge size through.
  void need(std::size_t offset, std::size_t size) const {
    if (offset > bytes_.size() || size > bytes_.size() - offset) {
      fail("truncated at offset " + std::to_string(offset));
    }
  }

  std::string path_;
  std::vector<std::uint8_t> bytes_;
};

// A name the demangler rejects is kept as it stands. The parameter list is cut at the opening
// parenthesis: _Z3fooi becomes foo(int), then foo.
std::string plainName(const std::string& mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  const std::size_t paren = name.find('(');
  return paren == std::string::npos ? name : name.substr(0, paren);
}

}  // namespace

ElfSymbols::ElfSymbols(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error(path + ": cannot open");
  }
  const Reader elf(path, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {}));
  if (elf.u32(0) != 0x464C457F || elf.u8(4) != 1 || elf.u8(5) != 1) {
    elf.fail("not a little-endian ELF32 file");
  }
  const std::uint32_t phoff = elf.u32(28), shoff = elf.u32(32);
  const std::uint16_t phentsize = elf.u16(42), phnum = elf.u16(44);
  const std::uint16_t shentsize = elf.u16(46), shnum = elf.u16(48);

  for (unsigned i = 0; i < phnum; ++i) {
    const std::size_t ph = phoff + std::size_t{i} * phentsize;
    if (elf.u32(ph) != kPtLoad) {
      continue;
    }
    // Takes the physical address at offset 12, not the virtual one at offset 8, so data that is
    // copied to RAM at startup is listed where it is stored.
    segments_.push_back({elf.u32(ph + 12), elf.u32(ph + 20), elf.range(elf.u32(ph + 4), elf.u32(ph + 16))});
  }

  for (unsigned i = 0; i < shnum; ++i) {
    const std::size_t sh = shoff + std::size_t{i} * shentsize;
    if (elf.u32(sh + 4) != kShtSymtab) {
      continue;
    }
    const std::size_t strtab = elf.u32(shoff + std::size_t{elf.u32(sh + 24)} * shentsize + 16);
    const std::uint32_t offset = elf.u32(sh + 16), size = elf.u32(sh + 20), entsize = elf.u32(sh + 36);
    // Also keeps the loop below moving: an entry size of zero would never advance it.
    if (entsize < 16) {
      elf.fail("symbol table entries too small");
    }
    for (std::uint32_t at = offset; at + entsize <= offset + size; at += entsize) {
      if ((elf.u8(at + 12) & 0xF) == kSttFunc) {
        // Thumb function symbols have bit 0 set; clearing it gives the key functionAt searches
        // for. If two functions share an address, the later symbol's name replaces the earlier.
        functions_[elf.u32(at + 4) & ~1u] = plainName(elf.string(strtab + elf.u32(at)));
      }
    }
  }
}

std::optional<std::uint16_t> ElfSymbols::halfword(std::uint32_t address) const {
  for (const Segment& s : segments_) {
    // Both bytes must lie in the segment's file bytes: with 8 of them the last usable offset is 6.
    // Zero-filled memory past them gives no value.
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
