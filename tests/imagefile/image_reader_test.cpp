// The image readers: what each format gives, what each refuses and why,
// the boot loader's start check, and agreement with the arm toolchain.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "imagefile/elf.h"
#include "imagefile/image.h"

namespace {

using image_fixtures::Bytes;
using image_fixtures::ElfFile;
using image_fixtures::ElfOptions;
using image_fixtures::ElfSegment;
using image_fixtures::HexFile;
using image_fixtures::HexRecord;
using image_fixtures::TextBytes;
using imagefile::Format;

// Values wrap after 255, as each one is cast to a byte.
Bytes Counting(std::size_t size, std::uint8_t first = 0) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Stands for the 0xFF that expected images hold in gaps and in the padding of their last word.
Bytes Fill(std::size_t size) { return Bytes(size, 0xFF); }

// One readable file and what ReadImage must make of it. pieces counts the parts that brought
// bytes: each data record of an Intel HEX file, each ELF segment with file bytes, or 1 for a raw
// binary.
struct GoodCase {
  std::string name;  // the file name, whose extension may or may not fit
  Bytes file;
  Format format;
  std::uint32_t address;
  Bytes bytes;
  std::size_t pieces;
};

// The expected bytes run from the lowest address to the highest without holes, whatever the order
// in the file. In app.elf the code ends at 0x1000 + 24 = 0x1018 and the data starts at 0x1020, so
// 8 filler bytes lie between; the 6 data bytes then need 2 more to end on a word.
std::vector<GoodCase> GoodCases() {
  const Bytes data40 = Counting(40, 0x10);
  const Bytes low = Counting(16, 0x40);
  const Bytes high = Counting(8, 0x80);
  const Bytes text = Counting(24, 1);
  const Bytes data = Counting(6, 0xA0);
  // The type 02 record gives its base in units of 16 bytes, so 0x0100 stands for 0x1000. The two
  // start address records bring no bytes, which is why this file counts as one piece.
  const std::string segmentHex =
      HexRecord(0x02, 0, {0x01, 0x00}) +           // segment base 0x1000
      HexRecord(0x00, 0x0000, Counting(8, 0x20)) +  // 0x1000
      HexRecord(0x03, 0, {0, 0, 0x10, 0x41}) +      // start address: skipped
      HexRecord(0x05, 0, {0, 0, 0x10, 0x41}) + HexRecord(0x01, 0, {});
  // The same file with CR LF line ends and lower-case digits. Only A to F change, so the records
  // keep their values and checksums, and the row expects the same result as app.hex.
  std::string lowerCrlf;
  for (char c : HexFile(0x1000, data40)) {
    if (c == '\n') lowerCrlf += '\r';
    lowerCrlf += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return {
      {"app.bin", data40, Format::kBinary, 0x1000, data40, 1},
      // A raw binary of its exact length: the last word padded as the
      // boot loader writes it.
      {"odd.bin", Counting(6), Format::kBinary, 0x1000, Cat({Counting(6), Fill(2)}), 1},
      {"app.hex", TextBytes(HexFile(0x1000, data40)), Format::kIntelHex, 0x1000, data40, 3},
      {"lower-crlf.hex", TextBytes(lowerCrlf), Format::kIntelHex, 0x1000, data40, 3},
      {"segment.hex", TextBytes(segmentHex), Format::kIntelHex, 0x1000, Counting(8, 0x20), 1},
      // Extended linear address records: a piece above 64 KB, the gap filled.
      {"linear.hex",
       TextBytes(HexRecord(0x04, 0, {0, 0}) + HexRecord(0x00, 0x1000, low) +
                 HexRecord(0x04, 0, {0, 1}) + HexRecord(0x00, 0x0000, high) +
                 HexRecord(0x01, 0, {})),
       Format::kIntelHex, 0x1000, Cat({low, Fill(0x10000 - 0x1010), high}), 2},
      {"short-end.hex", TextBytes(HexFile(0x1000, Counting(6))), Format::kIntelHex, 0x1000,
       Cat({Counting(6), Fill(2)}), 1},
      // Code, then the initialised data's flash copy after a gap: physical
      // addresses count, the data's SRAM address and its .bss do not.
      {"app.elf",
       ElfFile({{0x1000, 0, text}, {0x1020, 0x20000000, data, 100}}),
       Format::kElf, 0x1000, Cat({text, Fill(8), data, Fill(2)}), 2},
      {"backwards.elf", ElfFile({{0x1020, 0x20000000, data}, {0x1000, 0, text}}), Format::kElf,
       0x1000, Cat({text, Fill(8), data, Fill(2)}), 2},
      {"with-bss.elf", ElfFile({{0x1000, 0, text}, {0x20000000, 0, {}, 64}}), Format::kElf,
       0x1000, text, 1},
      // The content tells the format, not the name.
      {"named.bin", ElfFile({{0x1000, 0, text}}), Format::kElf, 0x1000, text, 1},
      {"named.img", TextBytes(HexFile(0x1000, data40)), Format::kIntelHex, 0x1000, data40, 3},
  };
}

// A row that throws ends the whole test, since ASSERT_NO_THROW returns from it; the trace names
// the row. A row with a wrong value is only noted, and the rest still run.
TEST(ReadImage, GivesEachFormatsBytesAtTheirAddresses) {
  for (const GoodCase& c : GoodCases()) {
    SCOPED_TRACE(c.name);
    imagefile::Image image;
    ASSERT_NO_THROW(image = imagefile::ReadImage(c.file, c.name, 0x1000));
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.address, c.address);
    EXPECT_EQ(image.bytes, c.bytes);
    EXPECT_EQ(image.pieces.size(), c.pieces);
  }
}

// Eight bytes at 0x3FFF8 end at 0x40000, so the image fills flash to its last byte. end() is the
// address after the last byte, and an image may reach it exactly.
TEST(ReadImage, PlacesARawBinaryAtTheAddressGiven) {
  const imagefile::Image image = imagefile::ReadImage(Counting(8), "app.bin", 0x3FFF8);
  EXPECT_EQ(image.address, 0x3FFF8u);
  EXPECT_EQ(image.end(), imagefile::kFlashEnd);
}

// A file that must be refused, with a part of the message expected. HEX and ELF rows mostly pass 0
// as binaryAddress, because those files carry their own addresses; the raw binaries are judged by
// the one given.
struct BadCase {
  std::string name;
  Bytes file;
  std::uint32_t binaryAddress;
  std::string message;
};

// Each row is meant to fail for one reason, so the expected text names the place as well as the
// fault: a line for Intel HEX, an offset or segment for ELF. Several rows sit just past a limit:
// large.bin has 0x3F004 bytes from 0x1000, so its last byte is at 0x40003, one word too far.
std::vector<BadCase> BadCases() {
  const std::string end = HexRecord(0x01, 0, {});
  const Bytes words = Counting(8);
  const Bytes text = Counting(24);
  ElfOptions wide;
  wide.elfClass = 2;
  ElfOptions bigEndian;
  bigEndian.byteOrder = 2;
  ElfOptions x86;
  x86.machine = 3;
  ElfOptions object;
  object.type = 1;
  ElfOptions cut;
  // The headers take 52 + 32 = 84 bytes and filler runs to offset 96, so a file of 104 bytes keeps
  // 8 of the segment's 24.
  cut.cutTo = 52 + 32 + 12 + 8;  // the segment's bytes are cut short
  ElfOptions headersCut;
  // Sixty bytes hold the 52-byte ELF header and only 8 of the 32 bytes of the one program header.
  headersCut.cutTo = 60;
  // In count.hex the checksum E2 fits a count of 04 (0x04 + 0x10 + 0x0A = 0x1E), not the 08
  // written there. The record is thus wrong twice, and the row holds only while the count is
  // reported ahead of the checksum.
  return {
      // Intel HEX: every record checked, the file whole, the ranges sendable.
      {"sum.hex", TextBytes(HexRecord(0, 0x1000, words) + HexRecord(0, 0x1008, words, 1) + end),
       0, "sum.hex line 2: checksum"},
      {"cut.hex", TextBytes(HexRecord(0, 0x1000, words)), 0, "no end-of-file record"},
      {"after.hex", TextBytes(HexRecord(0, 0x1000, words) + end + HexRecord(0, 0x1008, words)),
       0, "after.hex line 3: text after the end-of-file record"},
      {"type.hex", TextBytes(HexRecord(0x06, 0, {1, 2}) + end), 0, "unknown record type 06"},
      {"count.hex", TextBytes(":0810000001020304E2\n" + end), 0,
       "line 1: the byte count says 8 data bytes, the record holds 4"},
      {"digit.hex", TextBytes(":04100000010G0304E2\n" + end), 0, "line 1: not a hex digit"},
      {"colon.hex", TextBytes(HexRecord(0, 0x1000, words) + "04100800\n" + end), 0,
       "line 2: a record must start with ':'"},
      {"overlap.hex",
       TextBytes(HexRecord(0, 0x1000, words) + HexRecord(0, 0x1004, words) + end), 0,
       "overlap.hex: line 2 overlaps line 1 at 0x00001004"},
      {"low.hex", TextBytes(HexRecord(0, 0x0800, words) + end), 0,
       "low.hex: line 1 puts bytes at 0x00000800, below the application area at 0x00001000"},
      {"high.hex",
       TextBytes(HexRecord(0, 0x1000, words) + HexRecord(0x04, 0, {0, 4}) +
                 HexRecord(0, 0, words) + end),
       0, "high.hex: line 3 puts bytes up to 0x00040007, past the end of flash at 0x00040000"},
      {"odd.hex", TextBytes(HexRecord(0, 0x1002, words) + end), 0,
       "starts at 0x00001002, not on a 32-bit word boundary"},
      {"empty.hex", TextBytes(end), 0, "empty.hex: the file holds no image bytes"},

      // ELF: only 32-bit little-endian ARM executables, whole, sendable.
      {"wide.elf", ElfFile({{0x1000, 0, text}}, wide), 0, "wide.elf offset 0x4: a 64-bit ELF"},
      {"big.elf", ElfFile({{0x1000, 0, text}}, bigEndian), 0, "offset 0x5: a big-endian ELF"},
      {"x86.elf", ElfFile({{0x1000, 0, text}}, x86), 0, "built for machine 3, not ARM (40)"},
      {"object.elf", ElfFile({{0x1000, 0, text}}, object), 0, "a relocatable object"},
      {"cut.elf", ElfFile({{0x1000, 0, text}}, cut), 0,
       "segment 0 (file offset 0x60, 24 bytes) runs past the end of the file"},
      {"headers.elf", ElfFile({{0x1000, 0, text}}, headersCut), 0,
       "the program headers run past the end of the file"},
      {"overlap.elf", ElfFile({{0x1000, 0, text}, {0x1010, 0, text}}), 0,
       "segment 1 (file offset 0xA0, 24 bytes) overlaps segment 0 (file offset 0x80, 24 bytes) at "
       "0x00001010"},
      {"low.elf", ElfFile({{0x0000, 0, text}, {0x1000, 0, text}}), 0,
       "segment 0 (file offset 0x80, 24 bytes) puts bytes at 0x00000000, below the application"},
      {"bss.elf", ElfFile({{0x20000000, 0, {}, 64}}), 0, "no loadable segment holds any bytes"},
      {"short.elf", Bytes{0x7F, 'E', 'L', 'F', 1, 1}, 0, "too short for an ELF header"},

      // Raw binaries: inside the application area.
      {"empty.bin", {}, 0x1000, "empty.bin: the image is empty"},
      {"large.bin", Bytes(0x3F004, 0xA5), 0x1000,
       "the raw binary puts bytes up to 0x00040003, past the end of flash"},
      {"low.bin", words, 0x0800, "the raw binary puts bytes at 0x00000800, below the application"},
      {"zero.bin", words, 0x0, "below the application area"},

      // A file whose format is not told by its content.
      {"app.hex", Bytes{0x00, 0x80, 0x00, 0x20, 0x41, 0x10, 0x00, 0x00}, 0x1000,
       "app.hex: named like an Intel HEX file, but it does not start with a ':' record"},
      {"app.elf", TextBytes(HexFile(0x1000, words)), 0x1000,
       "app.elf: named like an ELF file, but it is an Intel HEX file"},
      {"app.s19", TextBytes("S00F000068656C6C6F202020202000003C\n"), 0x1000,
       "app.s19: an S-record file"},
      {"notes.txt", TextBytes("this is not an image, just some notes\n"), 0x1000,
       "notes.txt: a text file of no format recognised here"},
  };
}

TEST(ReadImage, RefusesWhatCannotBeSentAndSaysWhere) {
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.name);
    try {
      const imagefile::Image image = imagefile::ReadImage(c.file, c.name, c.binaryAddress);
      ADD_FAILURE() << "accepted: " << image.bytes.size() << " bytes at " << image.address;
    } catch (const imagefile::Invalid& error) {
      const std::string message = error.what();
      // With a start position of 0, rfind can match only at the beginning, so the message has to
      // open with the file name. The expected text may then stand anywhere in it.
      EXPECT_EQ(message.rfind(c.name, 0), 0u) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

// A file that cannot be read raises Unreadable, apart from the Invalid raised for bad contents. A
// directory must count as unreadable too, although its path exists.
TEST(ReadImageFile, TellsAFileThatCannotBeRead) {
  const std::filesystem::path missing =
      std::filesystem::temp_directory_path() / "imagefile-test-no-such-file.bin";
  try {
    imagefile::ReadImageFile(missing.string(), 0x1000);
    ADD_FAILURE() << "read a missing file";
  } catch (const imagefile::Unreadable& error) {
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos)
        << error.what();
  }
  EXPECT_THROW(imagefile::ReadImageFile(std::filesystem::temp_directory_path().string(), 0x1000),
               imagefile::Unreadable);
}

TEST(StartProblem, AcceptsWhatTheBootLoaderStarts) {
  struct Case {
    std::uint32_t stack;
    std::uint32_t reset;
    std::string problem;  // empty: started
  };
  // The rows stand on both sides of each limit: a stack pointer of 0x200FFFFC passes and
  // 0x20100000 does not. An erased word must be named as erased, although 0xFFFFFFFF also lies
  // outside SRAM and beyond the flash. The row of two zeros expects the stack pointer to be
  // reported, though its reset vector is even as well.
  const std::vector<Case> cases{
      {0x20008000, 0x00001A41, ""},
      {0x200FFFFC, 0x00001A41, ""},
      {0x20008000, 0x00000001, ""},  // into the boot loader: its check lets it pass
      {0xFFFFFFFF, 0x00001A41, "the stack pointer word is erased"},
      {0x1FFFFFF0, 0x00001A41, "does not point into SRAM"},
      {0x20100000, 0x00001A41, "does not point into SRAM"},
      {0x00000000, 0x00000000, "does not point into SRAM"},
      {0x20008000, 0xFFFFFFFF, "the reset vector word is erased"},
      {0x20008000, 0x00001A40, "the reset vector is even"},
      {0x20008000, 0x00100001, "points beyond the flash"},
  };
  // Only the first two words vary; the other 8 bytes stay zero and the address stays 0x1000, so
  // the outcome hangs on the vectors alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(imagefile::Hex32(c.stack) + " " + imagefile::Hex32(c.reset));
    imagefile::Image image;
    image.address = 0x1000;
    image.bytes = Bytes(16, 0);
    image_fixtures::SetWord(image.bytes, 0, c.stack);
    image_fixtures::SetWord(image.bytes, 1, c.reset);
    const std::string problem = imagefile::StartProblem(image);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }

  // The vectors of an AppImage are good, so the address 0x2000 is the one thing left to object to.
  imagefile::Image elsewhere;
  elsewhere.address = 0x2000;
  elsewhere.bytes = image_fixtures::AppImage(32);
  EXPECT_NE(imagefile::StartProblem(elsewhere).find("starts only an application at 0x00001000"),
            std::string::npos);
  // Four bytes hold a valid stack pointer, 0x20008000 with its low byte first, but no reset
  // vector.
  imagefile::Image word;
  word.address = 0x1000;
  word.bytes = Bytes{0x00, 0x80, 0x00, 0x20};
  EXPECT_NE(imagefile::StartProblem(word).find("too short"), std::string::npos);
}

// The same application linked by the arm toolchain and written as ELF,
// Intel HEX and raw binary (objcopy, gaps filled with 0xFF).
TEST(ToolchainImage, AllThreeFormatsGiveTheSameBytes) {
  const std::string dir = TOOLCHAIN_APP_DIR;
  if (!std::filesystem::exists(dir + "/app.elf")) {
    GTEST_SKIP() << "the arm toolchain is not installed (scripts/setup.sh installs it)";
  }
  // The raw binary has no address of its own, so 0x1000 has to be the address the application was
  // linked for. The ELF and HEX files state theirs, which the checks below compare.
  const imagefile::Image elf = imagefile::ReadImageFile(dir + "/app.elf", 0x1000);
  const imagefile::Image hex = imagefile::ReadImageFile(dir + "/app.hex", 0x1000);
  const imagefile::Image bin = imagefile::ReadImageFile(dir + "/app.bin", 0x1000);
  EXPECT_EQ(elf.format, Format::kElf);
  EXPECT_EQ(hex.format, Format::kIntelHex);
  EXPECT_EQ(bin.format, Format::kBinary);
  EXPECT_EQ(elf.address, 0x1000u);
  EXPECT_EQ(hex.address, 0x1000u);
  EXPECT_EQ(elf.pieces.size(), 2u) << "code and the data's flash copy";
  // Both comparisons are against the raw binary, so the reader's filling of gaps is measured
  // against objcopy's and not only against itself.
  EXPECT_EQ(elf.bytes, bin.bytes);
  EXPECT_EQ(hex.bytes, bin.bytes);
  EXPECT_EQ(imagefile::StartProblem(elf), "");
}

// What a debugger takes from the same file: the load headers, the symbols,
// and which of them are functions.
TEST(ToolchainImage, ElfContentsGiveLoadHeadersSymbolsAndFunctions) {
  const std::string path = std::string(TOOLCHAIN_APP_DIR) + "/app.elf";
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << "the arm toolchain is not installed (scripts/setup.sh installs it)";
  }
  const imagefile::ElfContents elf = imagefile::ReadElfFile(path);
  ASSERT_EQ(elf.loads.size(), 2u);
  EXPECT_EQ(elf.loads[0].address, 0x1000u);
  // Equal sizes mean that this application has no segment with memory beyond its file bytes;
  // adding zero-initialised data to it would break this check.
  for (const imagefile::LoadHeader& load : elf.loads) {
    EXPECT_EQ(load.memorySize, load.fileSize) << "nothing zero-filled";
  }
  // These counts are asserted first because at() throws for a missing name, which would hide which
  // symbol was absent.
  ASSERT_EQ(elf.symbols.count("reset"), 1u);
  ASSERT_EQ(elf.symbols.count("value"), 1u);
  EXPECT_EQ(elf.symbols.at("reset") & 1u, 1u) << "a Thumb function's value has bit 0 set";
  EXPECT_EQ(elf.symbols.at("value"), 0x20000000u) << "data by its run address";
  // functions is keyed by the address of the code, so bit 0 of the symbol's value is cleared
  // before the lookup. Looking up the raw value would miss the entry.
  ASSERT_EQ(elf.functions.count(elf.symbols.at("reset") & ~1u), 1u);
  EXPECT_EQ(elf.functions.at(elf.symbols.at("reset") & ~1u), "reset");
  for (const auto& function : elf.functions) EXPECT_NE(function.second, "value");
}

// Bytes that are no ELF file are refused as such when read as one, and a
// file without section headers simply has no symbols.
TEST(ReadElfContents, RefusesANonElfAndReadsOneWithoutSymbols) {
  // Sixty-four bytes are more than the 52 of an ELF header, so the refusal has to come from the
  // wrong first bytes and not from the length.
  try {
    imagefile::ReadElfContents(Bytes(64, 'x'), "junk.elf");
    ADD_FAILURE() << "junk was read as ELF";
  } catch (const imagefile::Invalid& e) {
    EXPECT_EQ(std::string(e.what()), "junk.elf offset 0x0: not an ELF file");
  }
  // ElfFile leaves the section header fields of its ELF header zero, so there is no symbol table
  // to find. The second segment has 64 bytes of memory and none in the file: it counts in loads
  // but not in segments.
  const imagefile::ElfContents elf = imagefile::ReadElfContents(
      ElfFile({{0x1000, 0, Bytes(8, 0xAB)}, {0x20000000, 0, {}, 64}}), "bare.elf");
  EXPECT_TRUE(elf.symbols.empty());
  ASSERT_EQ(elf.segments.size(), 1u) << "the zero-filled segment holds no file bytes";
  ASSERT_EQ(elf.loads.size(), 2u);
  EXPECT_EQ(elf.loads[1].fileSize, 0u);
  EXPECT_EQ(elf.loads[1].memorySize, 64u);
}

}  // namespace
