// The Windows build of targetpick (Win32 back end) under Wine, with a COM
// port of the prefix linked to a pseudo-terminal. All runs share one prefix
// and one Wine server, so they sit in a single test.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"
#include "pty_peer.h"
#include "slcan_tool_cases.h"
#include "tool_cases.h"
#include "wine_prefix.h"

namespace targetpick_test {

using test_support::ChildResult;
using test_support::ProgramOnPath;
using test_support::RunChild;

namespace {

constexpr int kLinkedPort = 3;
constexpr int kMissingPort = 77;

ToolBuild WineBuild(WinePrefix& prefix) {
  ToolBuild build;
  build.name = "Win32";
  build.command = {"wine", TARGETPICK_EXE};
  build.environment = prefix.environment();
  build.attach = [&prefix](const PtyPeer& peer) {
    prefix.linkComPort(kLinkedPort, peer.device());
    return "COM" + std::to_string(kLinkedPort);
  };
  build.crlfLineEnds = true;
  // Wine is slow to start and end a process, and on a loaded machine very
  // slow: the bounds only tell a slow run from a stuck one.
  build.noAnswerExitBound = std::chrono::seconds(60);
  build.runLimit = std::chrono::minutes(5);
  return build;
}

TEST(TargetPickWine, BehavesLikeThePosixBuild) {
  if (!ProgramOnPath("wine")) {
    GTEST_SKIP() << "wine is not installed: the Win32 build of targetpick is not exercised "
                    "(scripts/setup.sh installs it)";
  }
  ASSERT_TRUE(std::filesystem::exists(TARGETPICK_EXE))
      << TARGETPICK_EXE << " is missing; build it with: "
      << "cmake --preset windows && cmake --build --preset windows";

  WinePrefix prefix(TARGETPICK_WINEPREFIX);
  prefix.unlinkComPort(kMissingPort);
  const ToolBuild build = WineBuild(prefix);

  for (const ToolCase& toolCase : SharedToolCases()) {
    CheckToolCase(build, toolCase);
    // A run that never ended means Wine itself is stuck; the rest would be too.
    if (HasFatalFailure()) return;
  }

  // Over an slcan adapter on the COM port.
  for (const SlcanToolCase& toolCase : SlcanToolCases()) {
    CheckSlcanToolCase(
        build,
        [&prefix](canlink_test::FakeSlcanAdapter& adapter) {
          prefix.linkComPort(kLinkedPort, adapter.device());
          return "COM" + std::to_string(kLinkedPort);
        },
        toolCase);
    if (HasFatalFailure()) return;
  }
  {
    SCOPED_TRACE("SocketCAN on Windows");
    const ChildResult result =
        RunChild({"wine", TARGETPICK_EXE, "--socketcan", "can0", "0x1F028000", "0x02"},
                 build.environment, build.runLimit);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(LinesAsWritten(build, result.out),
              StartLine() + "Error opening CAN adapter can0\n");
    EXPECT_NE(result.err.find("not available on this system"), std::string::npos) << result.err;
  }

  // Text after the port number is ignored: COM3x opens COM3.
  CheckToolCase(build, {"TextAfterPortNumber", {"COM3x", "0x1F028000", "0x02"}, 0xCC,
                        std::nullopt, 0,
                        StartLine() + OpenedLine("COM3x") +
                            "Sent ID: 0x1F028000 Data: 0x02 \nReceived: 0xCC \n",
                        {0x08, 0xC9, 0x26, 0x1F, 0x02, 0x80, 0x00, 0x02}});

  // Windows hands the tool its arguments in the ANSI code page, so bytes
  // beyond ASCII are not echoed as typed; the outcome is the same.
  struct NonAscii {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string outputStart;
  };
  const std::vector<NonAscii> nonAscii{
      {"port", {"COM\xC3\xA9", "0x1F028000"}, 2,
       StartLine() + "First argument not a valid COM port: COM"},
      {"data byte", {"COM3", "0x1F028000", "\xFF\xFE"}, 5,
       StartLine() + OpenedLine("COM3") + "Argument 3 is not a valid hex number: "},
  };
  for (const NonAscii& run : nonAscii) {
    SCOPED_TRACE(std::string("non-ASCII ") + run.what);
    PtyPeer peer;
    prefix.linkComPort(kLinkedPort, peer.device());
    peer.start(std::nullopt);
    std::vector<std::string> argv = build.command;
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    const ChildResult result = RunChild(argv, build.environment, std::chrono::seconds(60));
    const PtyPeer::Traffic traffic = peer.finish();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, run.exitCode);
    const std::string output = LinesAsWritten(build, result.out);
    ASSERT_EQ(output.compare(0, run.outputStart.size(), run.outputStart), 0) << output;
    const std::string echoed = output.substr(run.outputStart.size());
    EXPECT_TRUE(!echoed.empty() && echoed.find('\n') == echoed.size() - 1)
        << "one line naming the argument, got: " << echoed;
    EXPECT_TRUE(traffic.bytes.empty());
  }
}

}  // namespace
}  // namespace targetpick_test
