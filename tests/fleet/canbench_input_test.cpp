// canbench driving a board's GPIO inputs at virtual times: hopper on the
// real images (flashgate below it) hands over to the boot loader when its
// button is held, and --report lists the output pins as they changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_images.h"
#include "canbench_log.h"

namespace {

using canbench_test::TimeOf;

// The log of one canbench run of flashgate and hopper on board "n".
std::string runHopper(const std::vector<std::string>& extra) {
  const std::string images = bench::defaultImageFolder();
  std::vector<std::string> args = {"--board", "n=" + images + "/flashgate.elf," + images + "/hopper.elf",
                                   "--images", images, "--fast", "--report"};
  args.insert(args.end(), extra.begin(), extra.end());
  return canbench_test::RunLog(args);
}

}  // namespace

TEST(CanbenchInput, AButtonHeldThroughTheNextReadHandsHopperOverToTheBootLoader) {
  // Hopper reads the button once a cycle of 1.5 s, after the off phase
  // (about 1.5 s, 3.0 s, ...): held from 2.0 s to 4.5 s it is seen at 3.0 s.
  const std::string log = runHopper({"--seconds", "6", "--input", "n:PF4=0@2", "--input", "n:PF4=z@4.5"});
  const auto hopper = log.find("n: enters hopper");
  ASSERT_NE(hopper, std::string::npos) << log;
  EXPECT_DOUBLE_EQ(TimeOf(log, "n: input PF4 driven to 0"), 2.0) << log;
  EXPECT_DOUBLE_EQ(TimeOf(log, "n: input PF4 let go"), 4.5) << log;
  const double handOver = TimeOf(log, "n: enters flashgate", hopper);
  EXPECT_GT(handOver, 2.9) << log;
  EXPECT_LT(handOver, 3.1) << "the held button is read once a blink cycle\n" << log;
  EXPECT_EQ(log.find("stops:"), std::string::npos) << log;

  // The LED on PF1 blinked until the hand-over and not after it.
  double lastLed = -1;
  unsigned ledChanges = 0;
  for (auto at = log.find("report: output PF1="); at != std::string::npos;
       at = log.find("report: output PF1=", at + 1)) {
    lastLed = std::stod(log.substr(log.find(" at ", at) + 4));
    ++ledChanges;
  }
  EXPECT_GE(ledChanges, 3u) << log;
  EXPECT_LT(lastLed, handOver) << log;
  EXPECT_NE(log.find("report: output PF1=1 at 0.0"), std::string::npos) << log;
}

TEST(CanbenchInput, APressThatEndsBeforeTheReadIsNotSeen) {
  // Pressed during the first on phase, let go before the first read.
  const std::string log = runHopper({"--seconds", "4", "--input", "n:PF4=0@0.2", "--input", "n:PF4=1@0.6"});
  const auto hopper = log.find("n: enters hopper");
  ASSERT_NE(hopper, std::string::npos) << log;
  EXPECT_EQ(log.find("n: enters flashgate", hopper), std::string::npos) << log;
  EXPECT_NE(log.find("n: input PF4 driven to 1"), std::string::npos) << log;
}
