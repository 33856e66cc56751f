// imagepush's readers of its command line and its image file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "image_file.h"
#include "temp_dir.h"

namespace imagepush {
namespace {

TEST(ImagePushParseComPort, TakesComAndDecimalDigitsOnly) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases{
      {"COM3", 3},           {"COM12", 12},        {"COM2147483647", 2147483647},
      {"COM0", {}},          {"COM", {}},          {"com3", {}},
      {"COM3x", {}},         {"COM 3", {}},        {"COM-1", {}},
      {"COM2147483648", {}}, {"/dev/ttyUSB0", {}},
  };
  for (const auto& [text, port] : cases) {
    EXPECT_EQ(ParseComPort(text), port) << text;
  }
}

TEST(ImagePushParseNumber, TakesHexWithPrefixOrDecimal) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
      {"0x1000", 0x1000u}, {"0X1f00", 0x1F00u}, {"4096", 4096u}, {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"0", 0u},           {"0x", {}},          {"1000h", {}},   {"0x100000000", {}},
      {"4294967296", {}},  {"-4", {}},          {"", {}},        {"0x 10", {}},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(ParseNumber(text), value) << text;
  }
}

std::vector<const char*> Argv(const std::vector<const char*>& args) {
  std::vector<const char*> argv{"imagepush"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST(ImagePushCommandLine, ReadsPortImageAndAddressInAnyOrder) {
  struct Case {
    std::vector<const char*> args;
    std::uint32_t address;
  };
  const std::vector<Case> cases{
      {{"COM3", "app.bin"}, 0x1000},
      {{"COM3", "app.bin", "--address", "0x2000"}, 0x2000},
      {{"--address", "8192", "COM3", "app.bin"}, 0x2000},
      {{"COM3", "--address=0x4000", "app.bin"}, 0x4000},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = Argv(c.args);
    const Options options = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(c.args.size());
    EXPECT_FALSE(options.help);
    EXPECT_EQ(options.port, "COM3");
    EXPECT_EQ(options.image, "app.bin");
    EXPECT_EQ(options.address, c.address);
  }
}

TEST(ImagePushCommandLine, RefusesWhatNamesNoRun) {
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases{
      {{}, "PORT and IMAGE are needed"},
      {{"COM3"}, "PORT and IMAGE are needed"},
      {{"COM3", "a.bin", "b.bin"}, "unexpected argument b.bin"},
      {{"COM3", "a.bin", "--address"}, "--address needs a value"},
      {{"COM3", "a.bin", "--address", "0x1002"}, "multiple of 4"},
      {{"COM3", "a.bin", "--address", "zz"}, "32-bit number"},
      {{"COM3", "a.bin", "--address", "0x1000", "--address", "0x2000"}, "given twice"},
      {{"COM3", "a.bin", "--verbose"}, "unknown option --verbose"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<const char*> argv = Argv(args);
    try {
      ParseCommandLine(static_cast<int>(argv.size()), argv.data());
      ADD_FAILURE() << "accepted, expected: " << message;
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

TEST(ImagePushCommandLine, HelpWinsOverEverythingElse) {
  for (const std::vector<const char*>& args : {std::vector<const char*>{"--help"},
                                               {"-h"},
                                               {"COM3", "--bogus", "--help"},
                                               {"--help", "a", "b", "c"}}) {
    std::vector<const char*> argv = Argv(args);
    EXPECT_TRUE(ParseCommandLine(static_cast<int>(argv.size()), argv.data()).help)
        << args.size() << " arguments";
  }
}

TEST(ImagePushLoadImage, TakesWholeWordsThatFitTheApplicationArea) {
  const imagepush_test::TempDir dir;
  const std::vector<std::uint8_t> largest(kMaxImageSize, 0x5A);
  EXPECT_EQ(LoadImage(dir.write("largest.bin", largest), 0x1000), largest);
  const std::vector<std::uint8_t> word{1, 2, 3, 4};
  EXPECT_EQ(LoadImage(dir.write("word.bin", word), 0x3FFFC), word);
}

TEST(ImagePushLoadImage, RefusesFilesThatAreNoImage) {
  const imagepush_test::TempDir dir;
  struct Case {
    std::string name;
    std::size_t size;
    std::uint32_t address;
    std::string message;
  };
  const std::vector<Case> cases{
      {"empty.bin", 0, 0x1000, "is empty"},
      {"odd.bin", 6, 0x1000, "6 bytes, not a whole number of 32-bit words"},
      {"large.bin", kMaxImageSize + 4, 0x1000, "larger than the application area of 0x3F000"},
      {"high.bin", 0x2000, 0x3F000, "runs past the end of flash at 0x40000"},
      {"beyond.bin", 4, 0x40000, "runs past the end of flash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, std::vector<std::uint8_t>(c.size, 0xA5));
    try {
      LoadImage(path, c.address);
      ADD_FAILURE() << "accepted";
    } catch (const ImageInvalid& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(ImagePushLoadImage, ReportsAFileThatCannotBeRead) {
  const imagepush_test::TempDir dir;
  EXPECT_THROW(LoadImage(dir.file("missing.bin"), 0x1000), ImageUnreadable);
  EXPECT_THROW(LoadImage(dir.path().string(), 0x1000), ImageUnreadable);
}

}  // namespace
}  // namespace imagepush
