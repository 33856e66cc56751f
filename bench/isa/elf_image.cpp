#include "elf_image.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bench {

namespace {

constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint16_t kMachineArm = 40;

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

[[noreturn]] void bad(const std::string& name, const std::string& problem) {
  throw std::runtime_error(name + ": " + problem);
}

// The symbol table, if the file has one inside its bounds; a stripped or odd
// table just leaves the map empty.
void readSymbols(const std::vector<std::uint8_t>& file, ElfImage& image) {
  const std::uint32_t shoff = le32(file, 32);
  const std::uint16_t shentsize = le16(file, 46);
  const std::uint16_t shnum = le16(file, 48);
  if (shoff == 0 || shentsize < 40 || shoff > file.size() ||
      static_cast<std::uint64_t>(shnum) * shentsize > file.size() - shoff) {
    return;
  }
  auto section = [&](unsigned i) { return shoff + static_cast<std::size_t>(i) * shentsize; };
  for (unsigned i = 0; i < shnum; ++i) {
    const std::size_t sh = section(i);
    if (le32(file, sh + 4) != 2) continue;  // SHT_SYMTAB
    const std::uint32_t off = le32(file, sh + 16), size = le32(file, sh + 20), link = le32(file, sh + 24);
    if (link >= shnum || off > file.size() || size > file.size() - off) return;
    const std::size_t str = section(link);
    const std::uint32_t strOff = le32(file, str + 16), strSize = le32(file, str + 20);
    if (strOff > file.size() || strSize > file.size() - strOff) return;
    for (std::uint32_t at = off; at + 16 <= off + size; at += 16) {
      const std::uint32_t name = le32(file, at);
      if (name == 0 || name >= strSize) continue;
      const char* begin = reinterpret_cast<const char*>(&file[strOff + name]);
      std::size_t len = 0;
      while (name + len < strSize && begin[len] != 0) ++len;
      image.symbols.emplace(std::string(begin, len), le32(file, at + 4));
    }
  }
}

}  // namespace

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    bad(path, "cannot open the file");
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    bad(path, "read error");
  }
  return bytes;
}

ElfImage readElfImage(const std::string& path) { return parseElfImage(readFileBytes(path), path); }

ElfImage parseElfImage(const std::vector<std::uint8_t>& file, const std::string& name) {
  if (file.size() < 52 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') {
    bad(name, "not an ELF file");
  }
  if (file[4] != 1 || file[5] != 1) {
    bad(name, "not a 32-bit little-endian ELF file");
  }
  if (le16(file, 18) != kMachineArm) {
    bad(name, "not an ARM ELF file");
  }
  ElfImage image;
  image.entry = le32(file, 24);
  const std::uint32_t phoff = le32(file, 28);
  const std::uint16_t phentsize = le16(file, 42);
  const std::uint16_t phnum = le16(file, 44);
  if (phnum == 0) {
    bad(name, "no program headers");
  }
  if (phentsize < 32 || phoff > file.size() || static_cast<std::uint64_t>(phnum) * phentsize > file.size() - phoff) {
    bad(name, "program headers lie outside the file");
  }
  for (unsigned i = 0; i < phnum; ++i) {
    const std::size_t ph = phoff + static_cast<std::size_t>(i) * phentsize;
    if (le32(file, ph) != kPtLoad) {
      continue;
    }
    const std::uint32_t offset = le32(file, ph + 4);
    const std::uint32_t paddr = le32(file, ph + 12);
    const std::uint32_t filesz = le32(file, ph + 16);
    if (filesz == 0) {
      continue;  // zero-filled at run time (.bss): nothing to load
    }
    if (offset > file.size() || filesz > file.size() - offset) {
      bad(name, "segment " + std::to_string(i) + " lies outside the file");
    }
    ElfSegment seg;
    seg.address = paddr;
    seg.bytes.assign(file.begin() + offset, file.begin() + offset + filesz);
    image.segments.push_back(std::move(seg));
  }
  readSymbols(file, image);
  if (image.segments.empty()) {
    bad(name, "no loadable segment");
  }
  return image;
}

}  // namespace bench
