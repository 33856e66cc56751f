// ELF32, little-endian, ARM: the bytes a flash programmer writes are the
// file bytes of the PT_LOAD segments, each at its physical (load) address.
// Space a segment takes only in memory (.bss) is not flash content.
#include "elf.h"

#include <cstdio>

namespace imagefile {
namespace {

// Sizes are those of the file's records. Fields are read by byte offset from the raw bytes, so
// neither struct padding nor the host's byte order matters.
constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kProgramHeaderSize = 32;
constexpr std::uint8_t kClass32 = 1;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::uint16_t kExecutable = 2;
constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint32_t kLoad = 1;
constexpr std::uint16_t kManyHeaders = 0xFFFF;  // the count lives elsewhere
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSymbolSize = 16;
constexpr std::uint32_t kSymbolTable = 2;
constexpr unsigned kFunction = 2;  // symbol type

std::string HexOffset(std::uint64_t offset) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(offset));
  return text;
}

// Holds references to the file bytes and the name, not copies, so both must outlive the reader.
// ReadElfContents keeps to this by building a temporary and calling read() in the same expression.
class ElfReader {
 public:
  ElfReader(const std::vector<std::uint8_t>& file, const std::string& name)
      : file_(file), name_(name) {}

  // half() and word() do no bounds checks, so each size test here has to come before the reads it
  // covers. A failing test leaves through fail(), which throws.
  ElfContents read() {
    if (file_.size() < 4 || file_[0] != 0x7F || file_[1] != 'E' || file_[2] != 'L' ||
        file_[3] != 'F') {
      fail(0, "not an ELF file");
    }
    if (file_.size() < kHeaderSize) fail(0, "too short for an ELF header (52 bytes)");
    if (file_[4] != kClass32) {
      fail(4, file_[4] == 2 ? "a 64-bit ELF file; the part runs 32-bit ARM code"
                            : "unknown ELF class " + std::to_string(file_[4]));
    }
    if (file_[5] != kLittleEndian) fail(5, "a big-endian ELF file; the part is little-endian");
    // Reading two-byte fields makes sense only now that the byte order is known to be
    // little-endian.
    const std::uint16_t type = half(16);
    const std::uint16_t machine = half(18);
    if (machine != kMachineArm) {
      fail(18, "built for machine " + std::to_string(machine) + ", not ARM (40)");
    }
    if (type != kExecutable) {
      fail(16, type == 1 ? "a relocatable object, not a linked executable"
                         : "ELF type " + std::to_string(type) + ", not a linked executable");
    }
    const std::uint32_t headers = word(28);
    const std::uint16_t entrySize = half(42);
    const std::uint16_t count = half(44);
    // Must come before count is used: 0xFFFF is a marker here, not a number of entries.
    if (count == kManyHeaders) fail(44, "more program headers than this reader takes");
    if (count == 0) fail(44, "no program headers, so nothing to load");
    // Larger entries are accepted, since entrySize is the stride between headers and just the
    // first 32 bytes of an entry are read.
    if (entrySize < kProgramHeaderSize) {
      fail(42, "program header entries of " + std::to_string(entrySize) + " bytes, need 32");
    }
    // Summed in 64 bits because a 32-bit sum could wrap: headers at 0xFFFFFFF0 with one 32-byte
    // entry would come to 0x10 and pass. This test is what keeps the word() calls in the loop
    // inside the file.
    if (static_cast<std::uint64_t>(headers) + static_cast<std::uint64_t>(count) * entrySize >
        file_.size()) {
      fail(28, "the program headers run past the end of the file (cut short?)");
    }

    ElfContents contents;
    contents.entry = word(24);
    std::vector<Chunk>& chunks = contents.segments;
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::size_t at = headers + static_cast<std::size_t>(i) * entrySize;
      if (word(at) != kLoad) continue;
      const std::uint32_t offset = word(at + 4);
      const std::uint32_t physical = word(at + 12);
      const std::uint32_t fileSize = word(at + 16);
      // Recorded before the empty test, so a segment that takes up memory alone still shows in
      // loads while adding no chunk.
      contents.loads.push_back({physical, fileSize, word(at + 20)});
      if (fileSize == 0) continue;
      const std::string where = "segment " + std::to_string(i) + " (file offset " +
                                HexOffset(offset) + ", " + std::to_string(fileSize) + " bytes)";
      // The iterators given to assign() below stay in range because of this test.
      if (static_cast<std::uint64_t>(offset) + fileSize > file_.size()) {
        fail(at + 4, where + " runs past the end of the file (cut short?)");
      }
      // Ending exactly at 4 GB is allowed: 0xFFFFFF00 plus 0x100 bytes gives 0x100000000, which is
      // not greater.
      if (static_cast<std::uint64_t>(physical) + fileSize > 0x100000000ull) {
        fail(at + 12, where + " runs past the 4 GB address space");
      }
      // piece.size stays 0 here; Assemble fills it in from the number of bytes.
      Chunk chunk;
      chunk.piece.address = physical;
      chunk.piece.fileOffset = offset;
      chunk.bytes.assign(file_.begin() + offset, file_.begin() + offset + fileSize);
      chunk.where = where;
      chunks.push_back(std::move(chunk));
    }
    if (chunks.empty()) fail(headers, "no loadable segment holds any bytes");
    // Comes last because it cannot reject the file: a symbol table that does not fit makes it
    // return early, and the segments stand.
    readSymbols(contents);
    return contents;
  }

 private:
  // Debuggers find symbols through the section headers, which loading does
  // not need: where they do not fit the file, there are simply none.
  void readSymbols(ElfContents& contents) const {
    const std::uint64_t sections = word(32);
    const std::uint16_t entrySize = half(46);
    const std::uint16_t count = half(48);
    if (sections == 0 || entrySize < kSectionHeaderSize ||
        sections + static_cast<std::uint64_t>(count) * entrySize > file_.size()) {
      return;
    }
    auto section = [&](unsigned i) { return sections + static_cast<std::size_t>(i) * entrySize; };
    for (unsigned i = 0; i < count; ++i) {
      const std::size_t at = section(i);
      if (word(at + 4) != kSymbolTable) continue;
      const std::uint64_t offset = word(at + 16), size = word(at + 20);
      const std::uint32_t link = word(at + 24);
      // link is the index of the section holding the names, so it is checked before section(link)
      // is read. Returning ends the whole scan, but symbols from an earlier table are kept.
      if (link >= count || offset + size > file_.size()) return;
      const std::uint64_t strings = word(section(link) + 16), stringsSize = word(section(link) + 20);
      if (strings + stringsSize > file_.size()) return;
      // A partial entry at the end is skipped: a size of 40 yields the symbols at 0 and 16 and
      // ignores the last 8 bytes.
      for (std::uint64_t sym = offset; sym + kSymbolSize <= offset + size; sym += kSymbolSize) {
        const std::uint32_t name = word(sym);
        if (name == 0 || name >= stringsSize) continue;
        // The scan is bounded by the string table, so a name without a terminating zero ends where
        // the table does.
        std::size_t length = 0;
        while (name + length < stringsSize && file_[strings + name + length] != 0) ++length;
        const auto* begin = reinterpret_cast<const char*>(&file_[strings + name]);
        const std::string text(begin, length);
        const std::uint32_t value = word(sym + 4);
        // For a repeated name emplace keeps the first value, whereas for functions sharing an
        // address the assignment below keeps the last name.
        contents.symbols.emplace(text, value);
        // The type is the low four bits of the entry's byte 12. Clearing bit 0 of the value turns
        // a Thumb address such as 0x1235 into 0x1234, where the code lies.
        if ((file_[sym + 12] & 0xF) == kFunction) contents.functions[value & ~1u] = text;
      }
    }
  }

  [[noreturn]] void fail(std::size_t offset, const std::string& what) const {
    throw Invalid(name_ + " offset " + HexOffset(offset) + ": " + what);
  }

  // The caller must have made sure that at + 1 lies inside the file. Bytes 0x28 0x00 give 40.
  std::uint16_t half(std::size_t at) const {
    return static_cast<std::uint16_t>(file_[at] | file_[at + 1] << 8);
  }
  std::uint32_t word(std::size_t at) const {
    return static_cast<std::uint32_t>(half(at)) | static_cast<std::uint32_t>(half(at + 2)) << 16;
  }

  const std::vector<std::uint8_t>& file_;
  const std::string& name_;
};

}  // namespace

ElfContents ReadElfContents(const std::vector<std::uint8_t>& file, const std::string& name) {
  return ElfReader(file, name).read();
}

ElfContents ReadElfFile(const std::string& path) {
  return ReadElfContents(ReadFileBytes(path), path);
}

// Drops the entry point, load headers and symbols; ReadImage needs just the chunks.
std::vector<Chunk> ReadElf(const std::vector<std::uint8_t>& file, const std::string& name) {
  return ReadElfContents(file, name).segments;
}

}  // namespace imagefile
