// selfecho on a board alone on its bus: every frame it sends comes back
// through the controller's internal loopback and is printed a pass later.
#include <gtest/gtest.h>

#include "demo_bench.h"

int selfecho_main(void);
void CANIntHandler(void);
extern volatile uint32_t g_ui32RxMsgCount;
extern volatile unsigned char g_bErrFlag;
extern volatile unsigned int uiErrorCount;

namespace {

using bench::picosFromMillis;
using bench::picosFromSeconds;
using demotest::DemoBench;
using demotest::format;

bench::Program selfechoProgram() { return {"selfecho", [] { selfecho_main(); }, {{55, CANIntHandler}}}; }

std::string bytesOf(std::uint32_t counter) {
  return format("0x%02X 0x%02X 0x%02X 0x%02X", counter & 0xFF, (counter >> 8) & 0xFF, (counter >> 16) & 0xFF,
                counter >> 24);
}

std::string sendingLine(std::uint32_t counter) { return "Sending msg: " + bytesOf(counter); }
std::string receivedLine(std::uint32_t counter) {
  return "Received Msg ID=0x00000001 len=4 data=" + bytesOf(counter) + " ";
}

// The console of passes 0..n: pass 0 only sends; pass k prints the frame
// of pass k-1 that came back meanwhile, then sends counter k.
std::vector<std::string> expectedConsole(std::uint32_t passes) {
  std::vector<std::string> lines{sendingLine(0)};
  for (std::uint32_t k = 1; k < passes; ++k) {
    lines.push_back(receivedLine(k - 1));
    lines.push_back(sendingLine(k));
  }
  return lines;
}

TEST(SelfechoTest, PrintsEachFrameItSentWhenItComesBackThroughLoopback) {
  DemoBench b(selfechoProgram());
  b.bus().setPeerAcknowledges(false);  // alone: nobody could acknowledge
  constexpr std::uint32_t kPasses = 5;
  ASSERT_TRUE(b.runUntilLines(2 * kPasses - 1, picosFromSeconds(kPasses + 0.5)));

  EXPECT_EQ(b.lines(), expectedConsole(kPasses));
  EXPECT_EQ(b.console().rfind(sendingLine(0) + "\r\n" + receivedLine(0) + "\r\n", 0), 0u)
      << "a received line keeps its trailing space before CR LF";

  // Loopback that is not silent drives the frames on the bus too, and the
  // controller acknowledges what it hears of itself: no error came of the
  // missing peer.
  ASSERT_EQ(b.bus().records().size(), kPasses);
  for (std::uint32_t k = 0; k < kPasses; ++k) {
    EXPECT_EQ(b.bus().records()[k].outcome, bench::FrameOutcome::Delivered) << "frame " << k;
    EXPECT_EQ(b.bus().records()[k].frame.data[0], k) << "frame " << k;
  }
  EXPECT_EQ(b.can().loopbackFrames(), kPasses);
  EXPECT_EQ(g_ui32RxMsgCount, kPasses);
  EXPECT_EQ(g_bErrFlag, 0);
  EXPECT_EQ(uiErrorCount, 0u);
  EXPECT_EQ(b.can().transmitErrorCount(), 0u);
  EXPECT_TRUE(b.can().loopback());
  EXPECT_FALSE(b.can().inInit());
}

// Over 258 passes the controller stays in loopback test mode; counter 256
// is sent and received as 00 01 00 00, each frame one pass after it was
// sent.
TEST(SelfechoTest, StaysInLoopbackAndEchoesCounter256) {
  DemoBench b(selfechoProgram());
  constexpr std::uint32_t kPasses = 258;
  ASSERT_TRUE(b.runUntilLines(2 * kPasses - 1, picosFromSeconds(kPasses + 1)));

  const std::vector<std::string> lines = b.lines();
  EXPECT_EQ(lines, expectedConsole(kPasses));
  EXPECT_EQ(lines[2 * 256], "Sending msg: 0x00 0x01 0x00 0x00");
  EXPECT_EQ(lines[2 * 256 + 1], "Received Msg ID=0x00000001 len=4 data=0x00 0x01 0x00 0x00 ");
  EXPECT_TRUE(b.can().loopback()) << "test mode and loopback kept by CANEnable and every pass";
  EXPECT_GE(b.bus().records().size(), kPasses - 1) << "each frame also went out on the bus";
}

}  // namespace
