// imagestamp run as a program on files of each format: what it changes in
// them (the header and the code, nothing else), what it refuses, and that
// the arm toolchain still reads what it wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "image_fixtures.h"
#include "imagefile/image.h"
#include "temp_dir.h"

namespace {

using image_fixtures::AppImage;
using image_fixtures::AppOptions;
using image_fixtures::Bytes;
using test_support::TempDir;
using test_support::ChildResult;
using test_support::ReadFile;
using test_support::RunChild;

// Passed to each program run as its time limit. The tests assert `finished` where a later
// expectation would otherwise be judged on a run that had not ended.
constexpr std::chrono::seconds kRunLimit{60};
// Word indices, not byte offsets: word 4 starts at byte 16. The length is at word 4 + 2 and the
// CRC behind it, so the header ends where the tag begins at word 8, and the code at word 8 + 2 is
// bytes 40 to 43.
constexpr std::uint32_t kHeaderWord = 4;
constexpr std::uint32_t kTagWord = 8;

// Runs the real program with the given arguments behind its path, so exit codes and both output
// streams are checked as a shell would see them.
ChildResult Stamp(const std::vector<std::string>& args) {
  std::vector<std::string> argv{IMAGESTAMP_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunChild(argv, {}, kRunLimit);
}

// Byte for byte, with no parsing, so comparing two loads shows any change to a file, even one the
// image reader would not notice.
Bytes Load(const std::string& path) {
  const std::string text = ReadFile(path);
  return Bytes(text.begin(), text.end());
}

// Splits at the newline only: a carriage return would stay in its line and count in the
// comparisons, and a final newline adds no empty line.
std::vector<std::string> Lines(const Bytes& bytes) {
  std::vector<std::string> lines;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An image with a header not filled in and a tag, and 0xFF where the ELF
// form leaves a gap between its two segments, so all three forms read the
// same.
struct ThreeForms {
  // The image as it was before any stamping; the strings below are the paths of the files made
  // from it.
  Bytes image;
  std::string bin, hex, elf;
};

ThreeForms WriteThreeForms(const TempDir& dir) {
  ThreeForms forms;
  AppOptions options;
  options.headerWord = kHeaderWord;
  options.stamped = false;
  options.tagWord = kTagWord;
  forms.image = AppImage(256, options);
  // Bytes 100 to 111 are in neither ELF segment. They must be 0xFF here because the ELF form is
  // expected to read back equal to the other two, which do store these bytes.
  std::fill(forms.image.begin() + 100, forms.image.begin() + 112, 0xFF);
  const Bytes code(forms.image.begin(), forms.image.begin() + 100);
  const Bytes data(forms.image.begin() + 112, forms.image.end());
  forms.bin = dir.write("app.bin", forms.image);
  forms.hex = dir.write("app.hex", image_fixtures::TextBytes(image_fixtures::HexFile(0x1000, forms.image)));
  // 0x1070 is 0x1000 + 112, the place of the data behind the gap. The header and the code word end
  // before byte 100, so everything the tool changes lies in the first segment.
  forms.elf = dir.write("app.elf", image_fixtures::ElfFile({{0x1000, 0, code}, {0x1070, 0x20000000, data}}));
  return forms;
}

// The base 0x1000 matches the address the HEX and ELF forms are written at; a raw binary carries
// no address of its own.
imagefile::Image Read(const std::string& path) { return imagefile::ReadImageFile(path, 0x1000); }

TEST(ImageStampTool, StampsEachFormatInPlaceAndNothingButTheHeaderAndCode) {
  TempDir dir;
  const ThreeForms forms = WriteThreeForms(dir);
  // Taken before the tool runs, since it rewrites the files in place and the originals are needed
  // for the comparisons below.
  const Bytes bin = Load(forms.bin), hex = Load(forms.hex), elf = Load(forms.elf);

  const ChildResult result = Stamp({"--select-code", "7", forms.bin, forms.hex, forms.elf});
  ASSERT_TRUE(result.finished);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find(forms.hex + ": stamped (Intel HEX), CRC header at word 4: length 256"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("select code 7"), std::string::npos) << result.out;

  // The raw binary is checked against the reference first, then serves as the yardstick for the
  // other two, so all three must end with the same length, CRC and code.
  const Bytes stamped = Read(forms.bin).bytes;
  EXPECT_EQ(image_fixtures::ReferenceCheck(stamped), 0);
  EXPECT_EQ(image_fixtures::WordOf(stamped, kTagWord + 2), 7u);
  EXPECT_EQ(Read(forms.hex).bytes, stamped);
  EXPECT_EQ(Read(forms.elf).bytes, stamped);

  // Raw binary: the length, CRC and code words only.
  const Bytes binAfter = Load(forms.bin);
  // With the header at word 4 and the tag at word 8, bytes 24 to 31 and 40 to 43 may differ. The
  // words that mark the header and the tag, just before them, may not.
  for (std::size_t i = 0; i < bin.size(); ++i) {
    const bool header = i >= 4 * (kHeaderWord + 2) && i < 4 * (kHeaderWord + 4);
    const bool code = i >= 4 * (kTagWord + 2) && i < 4 * (kTagWord + 3);
    if (!header && !code) {
      EXPECT_EQ(binAfter[i], bin[i]) << "byte " << i;
    }
  }
  // Intel HEX: the two records holding those words, rewritten with their
  // checksums (the reader checks them); every other line as it was.
  const std::vector<std::string> before = Lines(hex), after = Lines(Load(forms.hex));
  // Must stop the test on a mismatch, because the loop below indexes both lists by the same
  // number.
  ASSERT_EQ(after.size(), before.size());
  int changedLines = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) {
      ++changedLines;
      // Hex digits are replaced one for one, so a changed record keeps its length.
      EXPECT_EQ(after[i].size(), before[i].size()) << "line " << i + 1;
    }
  }
  // With 16-byte records, for example, bytes 24 to 31 sit in the record for 16 to 31 and bytes 40
  // to 43 in the one for 32 to 47.
  EXPECT_EQ(changedLines, 2);
  // ELF: the same size, and at most the twelve bytes inside the segment.
  const Bytes elfAfter = Load(forms.elf);
  ASSERT_EQ(elfAfter.size(), elf.size());
  int changedBytes = 0;
  for (std::size_t i = 0; i < elf.size(); ++i) changedBytes += elfAfter[i] != elf[i];
  EXPECT_GT(changedBytes, 0);
  // An upper bound rather than an exact count: a new byte of the length, CRC or code can happen to
  // equal the one it replaces.
  EXPECT_LE(changedBytes, 12);

  // Stamped files stay as they are.
  const ChildResult again = Stamp({"--select-code", "7", forms.bin, forms.hex, forms.elf});
  // The same select code is given again on purpose: another one would change the code word and
  // with it the CRC, and the file would have to be rewritten.
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find(forms.elf + ": already stamped"), std::string::npos) << again.out;
  EXPECT_EQ(Load(forms.bin), binAfter);
  EXPECT_EQ(Load(forms.elf), elfAfter);
}

TEST(ImageStampTool, CheckPassesAStampedFileAndFailsOneFlippedByte) {
  TempDir dir;
  const ThreeForms forms = WriteThreeForms(dir);
  ASSERT_EQ(Stamp({forms.bin}).exitCode, 0);
  const ChildResult good = Stamp({"--check", forms.bin});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_NE(good.out.find("CRC header at word 4 checks out (length 256"), std::string::npos)
      << good.out;

  Bytes flipped = Load(forms.bin);
  // Byte 150 is outside the header, the tag and the 0xFF gap, so the length and the markers stay
  // intact and only the CRC can give the change away.
  flipped[150] ^= 0x01;
  dir.write("app.bin", flipped);
  EXPECT_EQ(image_fixtures::ReferenceCheck(flipped), 4);
  const ChildResult bad = Stamp({"--check", forms.bin});
  // A failed check gives 3, the code also used for a file without a usable header or tag; 2 and 1
  // stand for a missing file and a bad command line.
  EXPECT_EQ(bad.exitCode, 3);
  EXPECT_NE(bad.err.find("holds CRC"), std::string::npos) << bad.err;
  EXPECT_EQ(Load(forms.bin), flipped) << "--check changes nothing";
}

// Re-stamping a file whose filled-in CRC was wrong (changed or damaged after
// stamping) is done, with a warning; a new select code or a fresh header is
// no reason for one.
TEST(ImageStampTool, WarnsWhenTheCrcItReplacesWasWrong) {
  TempDir dir;
  const ThreeForms forms = WriteThreeForms(dir);
  ASSERT_EQ(Stamp({forms.bin}).exitCode, 0);
  // Writing the new code makes the old CRC wrong, so the tool has to judge the old CRC before it
  // touches the code word, or this run would warn as well.
  const ChildResult newCode = Stamp({"--select-code", "9", forms.bin});
  EXPECT_EQ(newCode.exitCode, 0) << newCode.err;
  EXPECT_EQ(newCode.err, "") << "the header checked out before the new code";

  Bytes flipped = Load(forms.bin);
  flipped[150] ^= 0x01;
  dir.write("app.bin", flipped);
  const ChildResult damaged = Stamp({forms.bin});
  EXPECT_EQ(damaged.exitCode, 0) << damaged.err;
  // rfind with position 0 matches only at the start, so the warning must be the first thing on the
  // error stream. The text stops at "0x" to leave the CRC's digits open.
  EXPECT_EQ(damaged.err.rfind("imagestamp: warning: " + forms.bin +
                                  ": the CRC it replaced was wrong (CRC header at word 4 holds CRC 0x",
                              0),
            0u)
      << damaged.err;
  EXPECT_EQ(image_fixtures::ReferenceCheck(Load(forms.bin)), 0) << "stamped anew";

  Bytes badLength = Load(forms.bin);
  // Starts from the file just stamped anew, so the length is the only thing wrong with it. A
  // length of 8 bytes would end before the header itself, which begins at byte 16.
  image_fixtures::SetWord(badLength, kHeaderWord + 2, 8);
  dir.write("app.bin", badLength);
  const ChildResult shortLength = Stamp({forms.bin});
  EXPECT_NE(shortLength.err.find("the CRC it replaced was wrong (CRC header at word 4 holds length 8"),
            std::string::npos)
      << shortLength.err;
}

// A raw binary of its exact length is stamped as the boot loader pads it;
// the file keeps its length.
TEST(ImageStampTool, StampsARawBinaryThatEndsInsideAWord) {
  TempDir dir;
  AppOptions options;
  options.headerWord = kHeaderWord;
  options.stamped = false;
  Bytes image = AppImage(256, options);
  // 254 bytes are 63 whole words and two bytes of the last one. The reported length is still 256,
  // so the CRC takes in two bytes that the file does not hold.
  image.resize(254);
  const std::string path = dir.write("odd.bin", image);
  const ChildResult result = Stamp({path});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("length 256"), std::string::npos) << result.out;
  const Bytes after = Load(path);
  ASSERT_EQ(after.size(), 254u);
  Bytes padded = after;
  // Adds the two missing bytes as 0xFF, the fill the CRC was worked out with; any other value
  // would fail the reference check.
  padded.resize(256, 0xFF);
  EXPECT_EQ(image_fixtures::ReferenceCheck(padded), 0) << "the node checks the padded image";
}

TEST(ImageStampTool, RefusesAndLeavesTheFileAsItWas) {
  TempDir dir;
  AppOptions noHeader;
  noHeader.headerWord = std::nullopt;
  AppOptions noTag;
  noTag.stamped = false;
  const std::string headerless = dir.write("headerless.bin", AppImage(64, noHeader));
  const std::string untagged = dir.write("untagged.bin", AppImage(64, noTag));
  const std::string text = dir.write("notes.bin", image_fixtures::TextBytes("just some notes\n"));
  // Only names a path in the directory; nothing is created there, which the count of files below
  // relies on.
  const std::string missing = dir.file("missing.bin");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  // Exit code 3 is for a file that was read but cannot be stamped as asked, 2 for one that cannot
  // be opened and 1 for a bad command line. 256 is one past the highest select code, and 0x1z
  // begins like a valid number.
  const std::vector<Case> cases{
      {{headerless}, 3, "headerless.bin: no image CRC header to fill in"},
      {{"--select-code", "3", untagged}, 3, "untagged.bin: no select code tag"},
      {{text}, 3, "a text file of no format recognised here"},
      {{missing}, 2, "missing.bin: No such file or directory"},
      {{"--select-code", "256", untagged}, 1, "--select-code takes 0 to 255"},
      {{"--select-code", "0x1z", untagged}, 1, "--select-code takes 0 to 255"},
      {{"--select-code"}, 1, "--select-code needs a value"},
      {{"--check", "--select-code", "3", untagged}, 1, "takes no --select-code"},
      {{"--frobnicate", untagged}, 1, "unknown option --frobnicate"},
      {{}, 1, "no FILE given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Loaded afresh for each case, so a changed file is reported under the case that changed it.
    const Bytes headerlessBefore = Load(headerless), untaggedBefore = Load(untagged);
    const ChildResult result = Stamp(c.args);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(Load(headerless), headerlessBefore);
    EXPECT_EQ(Load(untagged), untaggedBefore);
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The three files written above; a temporary file left by a refused run would make it four.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            3)
      << "no file left behind";

  // The files that can be stamped are, even beside one that cannot.
  const ChildResult mixed = Stamp({missing, untagged});
  // The missing file comes first, so the tool must carry on after a failure and still report it in
  // its exit code.
  EXPECT_EQ(mixed.exitCode, 2);
  EXPECT_EQ(image_fixtures::ReferenceCheck(Load(untagged)), 0);
}

TEST(ImageStampTool, TheToolchainReadsWhatItStamped) {
  const std::string source = TOOLCHAIN_APP_DIR;
  // app.elf stands for all three files: when it is there, the copies below expect the HEX and the
  // raw binary beside it.
  if (!std::filesystem::exists(source + "/app.elf")) {
    GTEST_SKIP() << "the arm toolchain is not installed (scripts/setup.sh installs it)";
  }
  TempDir dir;
  for (const char* name : {"app.elf", "app.hex", "app.bin"}) {
    // Works on copies, so the built files stay unstamped for the next run.
    std::filesystem::copy_file(source + "/" + name, dir.file(name));
  }
  const ChildResult result =
      Stamp({"--select-code", "9", dir.file("app.elf"), dir.file("app.hex"), dir.file("app.bin")});
  ASSERT_EQ(result.exitCode, 0) << result.err;

  // objcopy checks every HEX record's checksum as it reads.
  const ChildResult fromHex =
      RunChild({"arm-none-eabi-objcopy", "-I", "ihex", "-O", "binary", "--gap-fill", "0xFF",
                dir.file("app.hex"), dir.file("from-hex.bin")},
               {}, kRunLimit);
  // The ELF may have gaps between its sections. Filling them with 0xFF, as for the HEX file above,
  // lets both results be compared with app.bin byte for byte.
  const ChildResult fromElf = RunChild({"arm-none-eabi-objcopy", "-O", "binary", "--gap-fill",
                                        "0xFF", dir.file("app.elf"), dir.file("from-elf.bin")},
                                       {}, kRunLimit);
  ASSERT_EQ(fromHex.exitCode, 0) << fromHex.err;
  ASSERT_EQ(fromElf.exitCode, 0) << fromElf.err;
  const Bytes bin = Load(dir.file("app.bin"));
  EXPECT_EQ(Load(dir.file("from-hex.bin")), bin);
  EXPECT_EQ(Load(dir.file("from-elf.bin")), bin);
  EXPECT_EQ(image_fixtures::ReferenceCheck(bin), 0);
  // Word 10 is two past a tag at word 8, the same layout as in the made-up images.
  EXPECT_EQ(image_fixtures::WordOf(bin, 10), 9u) << "the code word after the tag";
}

TEST(ImageStampTool, HelpAndVersion) {
  const ChildResult help = Stamp({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: imagestamp [--select-code N] FILE...\n", 0), 0u) << help.out;
  const ChildResult version = Stamp({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Compared whole, so extra output fails, whereas the help text is only held to its first line.
  EXPECT_EQ(version.out, std::string("imagestamp ") + CANUP_TOOLS_VERSION + "\n");
}

}  // namespace
