// imagepush's readers of its command line and its image file, and its
// progress bar.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "console_report.h"
#include "image_file.h"
#include "image_fixtures.h"
#include "temp_dir.h"

namespace imagepush {
namespace {

// The limits of a 32-bit int set the border rows: COM2147483647 is the largest port that fits, and
// one more must come back empty instead of wrapping. Zero, a sign, a space, lower case and
// trailing text are refused too. A device path is no COM port to this reader, though the command
// line takes one as the value of --slcan.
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

// Without the 0x prefix the digits are decimal, so 4096 and 0x1000 are the same value and 1000h is
// refused instead of being read up to the h. 0xFFFFFFFF is the last value that fits; 0x100000000
// and 4294967296 are both one past it, once in each base.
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

// Puts a program name in front, because the parser gets its arguments in the form main does, with
// the first slot taken. There is no null pointer at the end as main would have, so the count
// passed along is the only bound. The pointers are copied, not the text, which is fine for string
// literals.
std::vector<const char*> Argv(const std::vector<const char*>& args) {
  std::vector<const char*> argv{"imagepush"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST(ImagePushCommandLine, ReadsPortImageAndOptionsInAnyOrder) {
  struct Case {
    std::vector<const char*> args;
    std::uint32_t address;
    bool quiet;
    // Empty means that no select is expected. That differs from a select with an empty data list,
    // which the row with identifier 0x123 expects.
    std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> select;
  };
  using Select = std::pair<std::uint32_t, std::vector<std::uint8_t>>;
  // Rows without --address expect 0x1000. The select rows pin down two number bases: after
  // --select the identifier and data are hex even without a prefix, so 80 becomes 0x80, while
  // --node 10 is decimal and gives the byte 10. The row with eight data bytes shows the full count
  // being taken, with COM3 after them still read as the port.
  const std::vector<Case> cases{
      {{"COM3", "app.bin"}, 0x1000, false, {}},
      {{"COM3", "app.bin", "--address", "0x2000"}, 0x2000, false, {}},
      {{"--address", "8192", "COM3", "app.bin"}, 0x2000, false, {}},
      {{"COM3", "--address=0x4000", "app.bin", "-q"}, 0x4000, true, {}},
      {{"--select", "0x1F028000", "0x02", "COM3", "app.bin"}, 0x1000, false,
       Select{0x1F028000, {0x02}}},
      // Data bytes end at the first argument that is none.
      {{"COM3", "--select", "1f028000", "7", "80", "--quiet", "app.bin"}, 0x1000, true,
       Select{0x1F028000, {0x07, 0x80}}},
      {{"--select", "0x123", "COM3", "app.bin"}, 0x1000, false, Select{0x123, {}}},
      {{"--select", "1F028000", "1", "2", "3", "4", "5", "6", "7", "8", "COM3", "app.bin"},
       0x1000, false, Select{0x1F028000, {1, 2, 3, 4, 5, 6, 7, 8}}},
      // --node takes the code as imagestamp --select-code does: decimal or 0x.
      {{"--node", "10", "COM3", "app.bin"}, 0x1000, false, Select{0x1F028000, {10}}},
      {{"--node=0x10", "COM3", "app.bin"}, 0x1000, false, Select{0x1F028000, {16}}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = Argv(c.args);
    SCOPED_TRACE(c.args.size());
    const Options options = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_FALSE(options.help);
    EXPECT_EQ(options.port, "COM3");
    EXPECT_EQ(options.image, "app.bin");
    EXPECT_EQ(options.address, c.address);
    EXPECT_EQ(options.quiet, c.quiet);
    // Has to be an ASSERT: it leaves the test when only one side holds a select, before the lines
    // below reach into an empty optional.
    ASSERT_EQ(options.select.has_value(), c.select.has_value());
    if (c.select) {
      EXPECT_EQ(options.select->identifier, c.select->first);
      EXPECT_EQ(options.select->data, c.select->second);
    }
  }
}

TEST(ImagePushCommandLine, ReadsTheCanAdapterForms) {
  struct Case {
    std::vector<const char*> args;
    Link link;
    std::string port;
    // 125000 is expected wherever --bitrate is absent, for the relay link as well as for both CAN
    // adapter links.
    unsigned bitRate;
    // Empty when --ack-timeout was not given, so the default is not mistaken for a chosen time.
    std::optional<std::chrono::milliseconds> ackTimeout;
  };
  // With --slcan or --socketcan the port comes from the option's value, which leaves app.bin as
  // the only free argument, before or after the options.
  const std::vector<Case> cases{
      {{"--slcan", "COM3", "app.bin"}, Link::kSlcan, "COM3", 125000, {}},
      {{"app.bin", "--slcan=/dev/ttyACM0", "--bitrate", "500000"}, Link::kSlcan, "/dev/ttyACM0",
       500000, {}},
      {{"--node", "3", "--socketcan", "can0", "--ack-timeout", "2000", "app.bin"},
       Link::kSocketCan, "can0", 125000, std::chrono::milliseconds(2000)},
      {{"COM3", "app.bin"}, Link::kRelay, "COM3", 125000, {}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = Argv(c.args);
    const Options options = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(c.port);
    EXPECT_EQ(options.link, c.link);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.image, "app.bin");
    EXPECT_EQ(options.bitRate, c.bitRate);
    EXPECT_EQ(options.ackTimeout, c.ackTimeout);
  }
}

TEST(ImagePushCommandLine, ReadsThePingTheWaitAndTheReportForms) {
  struct Case {
    std::vector<const char*> args;
    bool pingOnly;
    Link link;
    std::string port;
    // Rows without --wait compare with the constant itself, so a new default needs no change here.
    std::chrono::milliseconds wait;
    // Counts every v, whichever form it comes in: -vv gives 2 and --verbose adds 1, hence 3 in the
    // last row.
    int verbosity;
    bool json;
  };
  const std::vector<Case> cases{
      {{"--ping", "COM3"}, true, Link::kRelay, "COM3", kDefaultBootLoaderWait, 0, false},
      {{"--ping", "--slcan", "/dev/ttyACM0", "--json"}, true, Link::kSlcan, "/dev/ttyACM0",
       kDefaultBootLoaderWait, 0, true},
      {{"COM3", "a.bin", "--wait", "10000", "-v"}, false, Link::kRelay, "COM3",
       std::chrono::milliseconds(10000), 1, false},
      {{"-vv", "--wait=250", "--verbose", "COM3", "a.bin"}, false, Link::kRelay, "COM3",
       std::chrono::milliseconds(250), 3, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = Argv(c.args);
    SCOPED_TRACE(c.args.size());
    const Options options = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.pingOnly, c.pingOnly);
    EXPECT_EQ(options.link, c.link);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.bootLoaderWait, c.wait);
    EXPECT_EQ(options.verbosity, c.verbosity);
    EXPECT_EQ(options.json, c.json);
  }
}

TEST(ImagePushCommandLine, RefusesWhatNamesNoRun) {
  // Each text is only a part of the whole message. Some rows depend on how the arguments before
  // the fault were used up: with --slcan COM3, COM4 is taken as the image and a.bin is then one
  // too many. After eight data bytes the 9 is a free argument, so with COM3 and a.bin there are
  // three where two fit. -vq is refused although -v and -q are each valid alone.
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases{
      {{}, "PORT and IMAGE are needed"},
      {{"COM3"}, "PORT and IMAGE are needed"},
      {{"COM3", "a.bin", "b.bin"}, "unexpected argument b.bin"},
      {{"COM3", "a.bin", "--address"}, "--address needs a value"},
      {{"COM3", "a.bin", "--address", "0x1002"}, "multiple of 4"},
      {{"COM3", "a.bin", "--address", "zz"}, "32-bit number"},
      {{"COM3", "a.bin", "--address", "0x1000", "--address", "0x2000"}, "given twice"},
      {{"COM3", "a.bin", "--verbosely"}, "unknown option --verbosely"},
      {{"COM3", "a.bin", "-vq"}, "unknown option -vq"},
      {{"COM3", "a.bin", "--wait", "0"}, "--wait takes milliseconds from 1 to 3600000"},
      {{"COM3", "a.bin", "--wait=5s"}, "--wait takes milliseconds"},
      {{"COM3", "a.bin", "--wait", "10", "--wait", "20"}, "--wait given twice"},
      {{"COM3", "a.bin", "--quiet", "--json"}, "--quiet and --json do not go together"},
      // --ping sends nothing else, so nothing that shapes an update belongs with it.
      {{"--ping"}, "PORT is needed"},
      {{"--ping", "COM3", "a.bin"}, "--ping takes no image: unexpected argument a.bin"},
      {{"--ping", "--slcan", "COM3", "a.bin"}, "--ping takes no image"},
      {{"--ping", "--node", "2", "COM3"}, "takes no --select or --node"},
      {{"--ping", "--wait", "100", "COM3"}, "--ping takes no --wait"},
      {{"COM3", "a.bin", "--select"}, "--select needs an identifier"},
      {{"--select", "1F028000", "1", "2", "3", "4", "5", "6", "7", "8", "9", "COM3", "a.bin"},
       "unexpected argument"},
      {{"COM3", "a.bin", "--node"}, "--node needs a value"},
      {{"COM3", "a.bin", "--node", "-1"}, "from 0 to 255"},
      // The CAN adapter forms name the adapter in the option, so IMAGE stands alone.
      {{"--slcan", "COM3", "COM4", "a.bin"}, "unexpected argument a.bin (--slcan names the port)"},
      {{"--slcan", "COM3"}, "IMAGE is needed"},
      {{"--slcan", "COM3", "--socketcan", "can0", "a.bin"}, "given twice"},
      {{"--slcan=", "a.bin"}, "--slcan needs a port"},
      {{"--slcan", "COM3", "--bitrate", "125001", "a.bin"}, "--bitrate takes one of"},
      {{"--socketcan", "can0", "--bitrate", "500000", "a.bin"}, "set with ip link"},
      {{"COM3", "a.bin", "--bitrate", "500000"}, "the relay adapter's bus runs at 125 kbit/s"},
      {{"COM3", "a.bin", "--ack-timeout", "500"}, "--ack-timeout is for a CAN adapter"},
      {{"--slcan", "COM3", "--ack-timeout", "0", "a.bin"}, "from 1 to 600000"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<const char*> argv = Argv(args);
    try {
      ParseCommandLine(static_cast<int>(argv.size()), argv.data());
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining rows still run; an exception of another type is not caught here and ends the
      // test.
      ADD_FAILURE() << "accepted, expected: " << message;
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

// Help has to win even over arguments that would be refused without it, such as an unknown option
// standing before it or three free arguments after it.
TEST(ImagePushCommandLine, HelpAndVersionWinOverEverythingElse) {
  // The first element spells out its type so that the bare braces after it can be converted to the
  // same one.
  for (const std::vector<const char*>& args : {std::vector<const char*>{"--help"},
                                               {"-h"},
                                               {"COM3", "--bogus", "--help"},
                                               {"--help", "a", "b", "c"}}) {
    std::vector<const char*> argv = Argv(args);
    EXPECT_TRUE(ParseCommandLine(static_cast<int>(argv.size()), argv.data()).help)
        << args.size() << " arguments";
  }
  // A port without an image is a usage error by itself, so this also shows that --version lifts
  // that demand.
  std::vector<const char*> argv = Argv({"COM3", "--version"});
  EXPECT_TRUE(ParseCommandLine(static_cast<int>(argv.size()), argv.data()).version);
}

TEST(ImagePushLoadImage, TakesTheLargestImageAndTellsItsHeader) {
  const test_support::TempDir dir;
  // 0x3F000 is 258048 bytes, the length the note must tell. Loaded at 0x1000, the image ends
  // exactly at 0x40000, the end of flash.
  const std::vector<std::uint8_t> largest = image_fixtures::AppImage(0x3F000);
  const LoadedImage loaded = LoadImage(dir.write("largest.bin", largest), 0x1000, false);
  EXPECT_EQ(loaded.image.bytes, largest);
  EXPECT_EQ(loaded.image.address, 0x1000u);
  // Searching backwards from position 0 can match only at the start, so this checks how the note
  // begins and leaves its ending open.
  EXPECT_EQ(loaded.crcNote.rfind("CRC header at word 2 checks out (length 258048", 0), 0u)
      << loaded.crcNote;
}

TEST(ImagePushLoadImage, ReportsAFileThatCannotBeRead) {
  const test_support::TempDir dir;
  EXPECT_THROW(LoadImage(dir.file("missing.bin"), 0x1000, false), ImageUnreadable);
  // A directory exists, and on some platforms it can even be opened as a stream and fails only
  // when read, so it is tried besides the missing file.
  EXPECT_THROW(LoadImage(dir.path().string(), 0x1000, false), ImageUnreadable);
}

// On a terminal the data go as one bar that redraws itself; anything told
// meanwhile starts on a line of its own.
TEST(ConsoleReport, DrawsABarOnATerminal) {
  std::ostringstream out;
  // The style is given outright, so the bar can be tested on a string stream without a terminal.
  ConsoleReport report(out, ConsoleReport::Style::kTerminal);
  // 252 of 1000 is 25.2 percent, shown as 25, and fills 10 of the 40 cells (10.08 rounded down).
  report.dataAcknowledged(252, 1000);
  // The bar's line is still open here, so the report must end it before this message. The 2 is the
  // number of the coming try.
  report.retrying("the adapter NAKed data packet 2 of 4", 2);
  report.dataAcknowledged(504, 1000);
  // The full count ends the bar's line by itself, so the reset message after it must not add an
  // empty line.
  report.dataAcknowledged(1000, 1000);
  report.resetSent(ResetSeen::kLeft);
  const std::string bar = std::string(40, '#');
  // Compares every character, because the line ends are the point: each bar starts with a carriage
  // return, and the one at 50 percent has no newline after it since the next bar draws over it.
  EXPECT_EQ(out.str(),
            "\rData: [##########..............................]  25% (252 of 1000 bytes)\n"
            "Again: the adapter NAKed data packet 2 of 4; try 2 of 3\n"
            "\rData: [####################....................]  50% (504 of 1000 bytes)"
            "\rData: [" + bar + "] 100% (1000 of 1000 bytes)\n"
            "Reset: sent, the node restarts\n");
}

}  // namespace
}  // namespace imagepush
