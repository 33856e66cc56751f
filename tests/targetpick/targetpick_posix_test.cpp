// The host build of targetpick (POSIX back end) on real pseudo-terminals.
#include <gtest/gtest.h>

#include "child_process.h"
#include "pty_peer.h"
#include "slcan_tool_cases.h"
#include "tool_cases.h"

namespace targetpick_test {

using test_support::ChildResult;
using test_support::RunChild;

namespace {

// The environment stays empty and crlfLineEnds false, so output is compared byte for byte. The two
// time limits have no default in ToolBuild and must be set by each build.
ToolBuild PosixBuild() {
  ToolBuild build;
  build.name = "POSIX";
  build.command = {TARGETPICK_PATH};
  build.attach = [](const PtyPeer& peer) { return peer.device(); };
  build.noAnswerExitBound = std::chrono::seconds(3);
  build.runLimit = std::chrono::seconds(60);
  return build;
}

// A fixture carries one parameter type, so the serial and the slcan cases need a fixture each.
class TargetPickPosix : public ::testing::TestWithParam<ToolCase> {};

TEST_P(TargetPickPosix, MatchesTheSharedCase) { CheckToolCase(PosixBuild(), GetParam()); }

// googletest evaluates the case list when it registers the tests, after static initialisation, so
// the string constants the cases use in their own source files exist by then.
INSTANTIATE_TEST_SUITE_P(Shared, TargetPickPosix, ::testing::ValuesIn(SharedToolCases()),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                           // The case name becomes part of the test name, so it must be unique
                           // within its table and made of letters and digits.
                           return info.param.name;
                         });

class TargetPickPosixSlcan : public ::testing::TestWithParam<SlcanToolCase> {};

TEST_P(TargetPickPosixSlcan, MatchesTheSharedCase) {
  // build.attach takes a PtyPeer and cannot serve here, so the adapter's device is passed by a
  // function of its own.
  CheckSlcanToolCase(
      PosixBuild(), [](canlink_test::FakeSlcanAdapter& adapter) { return adapter.device(); },
      GetParam());
}

INSTANTIATE_TEST_SUITE_P(Shared, TargetPickPosixSlcan, ::testing::ValuesIn(SlcanToolCases()),
                         [](const ::testing::TestParamInfo<SlcanToolCase>& info) {
                           return info.param.name;
                         });

TEST(TargetPickPosixOnly, SocketCanInterfaceThatDoesNotExist) {
  const ChildResult result = RunChild(
      {TARGETPICK_PATH, "--socketcan", "nosuchcan9", "0x1F028000", "0x02"}, {},
      std::chrono::seconds(60));
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.out, StartLine() + "Error opening CAN adapter nosuchcan9\n");
  EXPECT_NE(result.err.find("nosuchcan9"), std::string::npos) << result.err;
}

// Device paths and bytes that no Windows command line carries unchanged.
TEST(TargetPickPosixOnly, PortCasesOfTheDevicePath) {
  const std::string started = StartLine();
  const std::vector<ToolCase> cases{
      {"NotATerminal", {"/dev/null", "0x1F028000", "0x02"}, std::nullopt, std::nullopt, 3,
       started + "Error opening serial port /dev/null\n", {}},
      {"NoSuchDevice", {"/nonexistent/ttyUSB0", "0x1F028000"}, std::nullopt, std::nullopt, 3,
       started + "Error opening serial port /nonexistent/ttyUSB0\n", {}},
      {"NonAsciiPort", {"COM\xC3\xA9", "0x1F028000"}, std::nullopt, std::nullopt, 2,
       started + "First argument not a valid COM port: COM\xC3\xA9\n", {}},
      {"NonAsciiDataByte", {"{port}", "0x1F028000", "\xFF\xFE"}, std::nullopt, std::nullopt, 5,
       started + OpenedLine("{port}") + "Argument 3 is not a valid hex number: \xFF\xFE\n", {}},
  };
  // CheckToolCase gives each case a fresh peer, even those that name another device, and expects
  // no byte on it. A fatal failure ends only that call, so the remaining cases still run.
  for (const ToolCase& toolCase : cases) CheckToolCase(PosixBuild(), toolCase);
}

TEST(TargetPickPosixOnly, HelpTellsTheUsageAndTheExitCodes) {
  const ChildResult result = RunChild({TARGETPICK_PATH, "--help"}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0);
  // rfind with position 0 can match only at the very start, so this tests a prefix; help may print
  // more after the usage.
  EXPECT_EQ(result.out.rfind(StartLine() + UsageLines(), 0), 0u) << result.out;
  EXPECT_NE(result.out.find("7 no answer"), std::string::npos) << result.out;
}

TEST(TargetPickPosixOnly, PortHeldByAnotherProgramDoesNotOpen) {
  PtyPeer peer;
  // The lock has to be in place before the tool starts, or the tool could open the port first.
  peer.lockLikeAnotherProgram();
  peer.start(0xCC);
  const ChildResult result = RunChild({TARGETPICK_PATH, peer.device(), "0x1F028000", "0x02"}, {},
                                      std::chrono::seconds(60));
  const PtyPeer::Traffic traffic = peer.finish();
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.out, StartLine() + "Error opening serial port " + peer.device() + "\n");
  EXPECT_NE(result.err.find("the port is in use; another program has it open"), std::string::npos)
      << result.err;
  // The peer is ready to answer 0xCC, so a tool that wrote despite the lock would show up here as
  // well as in its exit code.
  EXPECT_TRUE(traffic.bytes.empty()) << traffic.bytes.size() << " bytes written";
}

}  // namespace
}  // namespace targetpick_test
