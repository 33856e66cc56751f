// The imagepush program over an slcan adapter: the fake adapter of the
// canlink tests on a pseudo-terminal, a fake boot loader behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_cases.h"
#include "exit_codes.h"
#include "slcan_cases.h"
#include "temp_dir.h"

namespace imagepush_test {

using test_support::ChildResult;
using test_support::RunChild;
using test_support::TempDir;

namespace {

// Far beyond the tool's own time-outs (2 s for one adapter answer).
constexpr std::chrono::seconds kRunLimit{60};

ChildResult RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{IMAGEPUSH_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunChild(argv, {}, kRunLimit);
}

SlcanBuild HostBuild() {
  return {[](canlink_test::FakeSlcanAdapter& adapter) { return adapter.device(); }, RunTool};
}

class ImagePushSlcan : public ::testing::TestWithParam<SlcanCase> {};

TEST_P(ImagePushSlcan, EndsAsTheAdapterAndTheNodeDictate) {
  TempDir dir;
  CheckSlcanCase(HostBuild(), GetParam(), dir.write("app.bin", SlcanCaseImage()));
}

INSTANTIATE_TEST_SUITE_P(Adapter, ImagePushSlcan, ::testing::ValuesIn(SlcanCases()),
                         [](const ::testing::TestParamInfo<SlcanCase>& info) {
                           return info.param.name;
                         });

// The adapter goes quiet in the middle of the image; once it is back, a
// second run starts over and completes the update.
TEST(ImagePushSlcanAgain, SecondRunCompletesAnUpdateCutShort) {
  TempDir dir;
  const std::string image = dir.write("app.bin", SlcanCaseImage());
  FakeUpdater updater;
  canlink_test::AdapterOptions options;
  options.answerFrameCommands = 7;
  options.answerAgainOnOpen = true;
  canlink_test::FakeSlcanAdapter adapter(options, updater.node());

  const ChildResult first = RunTool({"--slcan", adapter.device(), image});
  ASSERT_TRUE(first.finished);
  EXPECT_EQ(first.exitCode, imagepush::kExitNoAnswer) << first.err;
  EXPECT_NE(first.err.find("data frame 6 (image bytes 40 to 47 of 64)"), std::string::npos)
      << first.err;
  EXPECT_FALSE(updater.started());

  const ChildResult second = RunTool({"--slcan", adapter.device(), image});
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exitCode, imagepush::kExitUpdated) << second.err;
  EXPECT_EQ(Hex(updater.image()), Hex(SlcanCaseImage()));
  EXPECT_TRUE(updater.started());
}

// --ping over an slcan adapter: one ping frame on the bus, every answer
// to it counted.
TEST(ImagePushSlcanPing, SendsOnePingAndCountsTheAnswers) {
  struct Case {
    std::string name;
    UpdaterBehaviour node;
    int exitCode;
    std::string told;
  };
  UpdaterBehaviour none;
  none.silent = true;
  UpdaterBehaviour twin;
  twin.twin = true;
  const std::vector<Case> cases{
      {"one", {}, imagepush::kExitUpdated, "Ping: a boot loader answered"},
      {"none", none, imagepush::kExitNoBootLoader, "no boot loader answered the ping"},
      {"two", twin, imagepush::kExitStatus, "more than one boot loader answered the ping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUpdater updater(c.node);
    canlink_test::FakeSlcanAdapter adapter({}, updater.node());
    const ChildResult result = RunTool({"--ping", "--slcan", adapter.device()});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE((result.out + result.err).find(c.told), std::string::npos) << result.out << result.err;
    const std::vector<canlink::Frame> frames = adapter.busFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(canlink::Describe(frames[0]), "1F020000#");
  }
}

TEST(ImagePushSocketCan, TellsAnInterfaceThatDoesNotOpen) {
  TempDir dir;
  const ChildResult result =
      RunTool({"--socketcan", "nosuchcan9", dir.write("app.bin", SlcanCaseImage())});
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, imagepush::kExitPort) << result.err;
  EXPECT_NE(result.err.find("nosuchcan9"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace imagepush_test
