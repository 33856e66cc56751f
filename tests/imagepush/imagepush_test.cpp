// The imagepush program against a fake adapter on a pseudo-terminal: the
// bytes on the line, the console, the exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_cases.h"
#include "exit_codes.h"
#include "fake_adapter.h"
#include "processes.h"
#include "protocol/serial_protocol.h"
#include "temp_dir.h"

namespace imagepush_test {
namespace {

// Far beyond the tool's own time-outs (5 s at most for one reply).
constexpr std::chrono::seconds kRunLimit{60};

RunResult RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{IMAGEPUSH_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, kRunLimit);
}

TEST(ImagePushLine, WritesTheWholeExchangeByteForByte) {
  TempDir dir;
  const GoodExchange good = GoodExchangeOf1000Bytes();
  const std::string path = dir.write("app.bin", good.image);
  FakeAdapter adapter;
  // Left over from an earlier run; the purge before the first packet drops it.
  adapter.preload({SERIAL_NAK, 0x03, 0x44, 0x44});
  adapter.start();

  const RunResult result = RunTool({adapter.device(), path});
  const FakeAdapter::Transcript line = adapter.finish();
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, imagepush::kExitUpdated) << result.err;
  EXPECT_EQ(Hex(line.fromPc), Hex(good.fromPc));
  EXPECT_EQ(Hex(line.toPc), Hex(good.toPc));

  std::string expected = "Image " + path + ": 1000 bytes for address 0x00001000\n" + "Port " +
                         adapter.device() + ": opened at 115200 baud\n";
  for (const std::string& progress : good.progressLines) expected += progress + "\n";
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
}

TEST(ImagePushLine, SendsTheAddressGivenAndAFullLastPacket) {
  TempDir dir;
  const Bytes image = TestImage(504);  // exactly two full data packets
  const std::string path = dir.write("app.bin", image);
  FakeAdapter adapter;
  adapter.start();

  const RunResult result = RunTool({adapter.device(), path, "--address", "0x00020000"});
  const FakeAdapter::Transcript line = adapter.finish();
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, imagepush::kExitUpdated) << result.err;
  ASSERT_EQ(line.packets.size(), 9u) << Hex(line.fromPc);
  EXPECT_EQ(Hex(line.packets[2]),
            Hex({0x0B, 0x1C, 0x21, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF8}));
  EXPECT_EQ(Hex(line.packets[4]), Hex(DataPacket(image, 0, 252)));
  EXPECT_EQ(line.packets[4].front(), SERIAL_PACKET_MAX_SIZE);
  EXPECT_EQ(Hex(line.packets[6]), Hex(DataPacket(image, 252, 252)));
}

class ImagePushFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ImagePushFault, EndsAsTheAdapterDictates) {
  const FaultCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write("app.bin", TestImage(8));
  FakeAdapter adapter(c.script);
  adapter.start();
  const RunResult result = RunTool({adapter.device(), path});
  CheckFaultRun(c, result, adapter.finish());
}

INSTANTIATE_TEST_SUITE_P(Adapter, ImagePushFault, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return info.param.name;
                         });

// Runs that end before anything goes on the line.
struct LocalCase {
  std::string name;
  std::vector<std::string> args;  // "{image}", "{empty}", ... name files of the case's folder
  int exitCode;
  std::string message;  // in the standard error
};

void PrintTo(const LocalCase& c, std::ostream* out) { *out << c.name; }

std::vector<LocalCase> LocalCases() {
  using namespace imagepush;
  return {
      {"NoArguments", {}, kExitUsage, "PORT and IMAGE are needed"},
      {"LowerCasePort", {"com3", "{image}"}, kExitUsage, "not a serial port: com3"},
      {"UnalignedAddress",
       {"/dev/null", "{image}", "--address", "0x1002"},
       kExitUsage,
       "--address must be a multiple of 4: 0x1002"},
      {"MissingImage", {"/dev/null", "{missing}"}, kExitImageUnreadable, "cannot read image"},
      {"EmptyImage", {"/dev/null", "{empty}"}, kExitImageInvalid, "is empty"},
      {"ImageOfHalfWords",
       {"/dev/null", "{odd}"},
       kExitImageInvalid,
       "not a whole number of 32-bit words"},
      {"ImageTooLarge",
       {"/dev/null", "{large}"},
       kExitImageInvalid,
       "larger than the application area"},
      {"PortNotATerminal",
       {"/dev/null", "{image}"},
       kExitPort,
       "cannot open serial port /dev/null"},
      {"NoSuchPort",
       {"/nonexistent/ttyUSB0", "{image}"},
       kExitPort,
       "cannot open serial port /nonexistent/ttyUSB0"},
  };
}

class ImagePushLocal : public ::testing::TestWithParam<LocalCase> {};

TEST_P(ImagePushLocal, FailsWithItsOwnCodeAndMessage) {
  const LocalCase& c = GetParam();
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files{
      {"{image}", dir.write("image.bin", TestImage(8))},
      {"{empty}", dir.write("empty.bin", {})},
      {"{odd}", dir.write("odd.bin", TestImage(10))},
      {"{large}", dir.write("large.bin", TestImage(0x3F004))},
      {"{missing}", dir.file("missing.bin")},
  };
  std::vector<std::string> args;
  for (std::string arg : c.args) {
    for (const auto& [key, file] : files) {
      if (arg == key) arg = file;
    }
    args.push_back(arg);
  }

  const RunResult result = RunTool(args);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
  EXPECT_EQ(result.err.rfind("imagepush: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ImagePushLocal, ::testing::ValuesIn(LocalCases()),
                         [](const ::testing::TestParamInfo<LocalCase>& info) {
                           return info.param.name;
                         });

TEST(ImagePushHelp, PrintsTheUsageAndExitsZero) {
  const RunResult result = RunTool({"--help"});
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.rfind("usage: imagepush PORT IMAGE [--address ADDR]\n", 0), 0u)
      << result.out;
  EXPECT_NE(result.out.find("8  the adapter reported a status other than"), std::string::npos);
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace imagepush_test
