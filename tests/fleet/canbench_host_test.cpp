// canbench with a host-compiled board beside instruction-level ones: pulsar
// from its own sources sends to hearken's arm image on the same bus, at the
// times the arm image of pulsar sends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board_images.h"
#include "canbench_log.h"

namespace {

std::string runBench(const std::vector<std::string>& boards) {
  std::vector<std::string> args = {"--images", bench::defaultImageFolder(), "--fast", "--seconds", "3.5", "--report"};
  args.insert(args.end(), boards.begin(), boards.end());
  return canbench_test::RunLog(args);
}

// The times of the log lines that hold `what`.
std::vector<double> timesOf(const std::string& log, const std::string& what) {
  std::vector<double> times;
  for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) {
    times.push_back(canbench_test::TimeOf(log, what, at));
  }
  return times;
}

TEST(CanbenchHost, AHostPulsarSendsToAnArmHearkenAtTheArmImagesTimes) {
  const std::string images = bench::defaultImageFolder();
  const std::string hearken = "h=" + images + "/hearken.elf";
  const std::string armLog = runBench({"--board", "p=" + images + "/pulsar.elf", "--board", hearken});
  const std::string hostLog = runBench({"--host", "p=pulsar", "--board", hearken});

  EXPECT_NE(hostLog.find("p: enters pulsar"), std::string::npos) << hostLog;
  EXPECT_NE(hostLog.find("p: report: flash CRC-32"), std::string::npos) << hostLog;
  EXPECT_NE(hostLog.find(", blocks "), std::string::npos) << "a host board reports its blocks\n" << hostLog;
  EXPECT_EQ(hostLog.find("stops:"), std::string::npos) << hostLog;
  for (const char* frame : {"data=0x00 00 00 00 total count=1", "data=0x03 00 00 00 total count=4"}) {
    EXPECT_NE(hostLog.find(std::string("h: Msg ID=0x00000001 len=4 ") + frame), std::string::npos)
        << "hearken did not receive " << frame << "\n" << hostLog;
  }
  const std::vector<double> arm = timesOf(armLog, "p: Sending msg");
  const std::vector<double> host = timesOf(hostLog, "p: Sending msg");
  ASSERT_EQ(arm.size(), 4u) << armLog;
  ASSERT_EQ(host.size(), arm.size()) << hostLog;
  // A second's wait by a delay loop and the console between: the twin's
  // period against the image's.
  const double armPeriod = (arm.back() - arm.front()) / 3;
  const double hostPeriod = (host.back() - host.front()) / 3;
  std::printf("pulsar's period: arm image %.6f s, host-compiled %.6f s\n", armPeriod, hostPeriod);
  EXPECT_NEAR(hostPeriod / armPeriod, 1.0, 0.001);
}

}  // namespace
