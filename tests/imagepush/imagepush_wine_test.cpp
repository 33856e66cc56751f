// The Windows build of imagepush (Win32 back end of the serial layer) under
// Wine, with a COM port of the prefix linked to the fake adapter's
// pseudo-terminal. All runs share one prefix and one Wine server, so they
// sit in a single test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"  // targetpick's test support: ProgramOnPath
#include "exchange_cases.h"
#include "exit_codes.h"
#include "fake_adapter.h"
#include "processes.h"
#include "protocol/serial_protocol.h"
#include "temp_dir.h"
#include "wine_prefix.h"

namespace imagepush_test {
namespace {

constexpr int kLinkedPort = 5;
constexpr int kMissingPort = 78;
// Wine starts and ends slowly; the tool's own time-outs are 5 s at most.
constexpr std::chrono::minutes kRunLimit{2};

// The C runtime writes "\n" as "\r\n".
std::string WithoutCarriageReturns(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

class WineTool {
 public:
  explicit WineTool(targetpick_test::WinePrefix& prefix) : prefix_(prefix) {}

  // Runs the tool with COM<kLinkedPort> leading to the adapter.
  RunResult run(FakeAdapter& adapter, const std::vector<std::string>& args) {
    prefix_.linkComPort(kLinkedPort, adapter.device());
    return run(args);
  }

  RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"wine", IMAGEPUSH_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = RunProgram(argv, kRunLimit, prefix_.environment());
    result.out = WithoutCarriageReturns(result.out);
    result.err = WithoutCarriageReturns(result.err);
    return result;
  }

 private:
  targetpick_test::WinePrefix& prefix_;
};

const std::string kPort = "COM" + std::to_string(kLinkedPort);

TEST(ImagePushWine, BehavesLikeTheHostBuild) {
  if (!targetpick_test::ProgramOnPath("wine")) {
    GTEST_SKIP() << "wine is not installed: the Win32 build of imagepush is not exercised "
                    "(scripts/setup.sh installs it)";
  }
  ASSERT_TRUE(std::filesystem::exists(IMAGEPUSH_EXE))
      << IMAGEPUSH_EXE << " is missing; build it with: "
      << "cmake --preset windows && cmake --build --preset windows";

  targetpick_test::WinePrefix prefix(IMAGEPUSH_WINEPREFIX);
  prefix.unlinkComPort(kMissingPort);
  WineTool tool(prefix);
  // The first program of a session brings up the prefix's services, which on
  // a loaded machine takes far longer than any run of the tool.
  const RunResult warmUp = RunProgram({"wine", IMAGEPUSH_EXE, "--help"}, std::chrono::minutes(10),
                                      prefix.environment());
  ASSERT_TRUE(warmUp.finished && warmUp.exitCode == 0)
      << "Wine did not run " << IMAGEPUSH_EXE << ": " << warmUp.err;
  TempDir dir;

  {
    SCOPED_TRACE("good update");
    const GoodExchange good = GoodExchangeOf1000Bytes();
    const std::string image = dir.write("app.bin", good.image);
    FakeAdapter adapter;
    adapter.preload({SERIAL_NAK, 0x03, 0x44, 0x44});
    adapter.start();
    const RunResult result = tool.run(adapter, {kPort, image});
    const FakeAdapter::Transcript line = adapter.finish();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, imagepush::kExitUpdated) << result.err;
    EXPECT_EQ(Hex(line.fromPc), Hex(good.fromPc));
    EXPECT_EQ(Hex(line.toPc), Hex(good.toPc));
    std::string progress;
    for (const std::string& text : good.progressLines) progress += text + "\n";
    EXPECT_NE(result.out.find("Port " + kPort + ": opened at 115200 baud\n" + progress),
              std::string::npos)
        << result.out;
  }

  const std::string image = dir.write("small.bin", TestImage(8));
  for (const FaultCase& c : FaultCases()) {
    SCOPED_TRACE(c.name);
    FakeAdapter adapter(c.script);
    adapter.start();
    const RunResult result = tool.run(adapter, {kPort, image});
    CheckFaultRun(c, result, adapter.finish());
  }

  {
    SCOPED_TRACE("port that leads nowhere");
    const std::string missing = "COM" + std::to_string(kMissingPort);
    const RunResult result = tool.run({missing, image});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, imagepush::kExitPort);
    EXPECT_NE(result.err.find("cannot open serial port " + missing), std::string::npos)
        << result.err;
  }
}

}  // namespace
}  // namespace imagepush_test
