// hearken on a board: one console line per received frame, loss notices,
// and a count that keeps up with frames the console cannot.
#include <gtest/gtest.h>

#include "demo_bench.h"

int hearken_main(void);
void CANIntHandler(void);
extern volatile uint32_t g_ui32MsgCount;
extern volatile unsigned char g_bRXFlag;

namespace {

using bench::CanFrame;
using bench::picosFromMillis;
using bench::picosFromSeconds;
using demotest::DemoBench;
using demotest::format;

bench::Program hearkenProgram() { return {"hearken", [] { hearken_main(); }, {{55, CANIntHandler}}}; }

// Lets the start-up finish: the banner is out and the receive object armed.
void startUp(DemoBench& b) {
  ASSERT_TRUE(b.runUntilLines(1, picosFromMillis(10)));
  b.board().runFor(picosFromMillis(5));
  ASSERT_EQ(b.lines()[0], "hearken");
}

TEST(HearkenTest, PrintsTheRecordedTransmitterFramesOneLineEach) {
  const std::vector<demotest::TimedFrame> recorded =
      demotest::readCandump(DEMOS_FIXTURE_DIR "/pulsar_frames.log");
  ASSERT_FALSE(recorded.empty());

  DemoBench b(hearkenProgram());
  // The two boards power up together; the trace stamps each frame's end,
  // so it is put on the bus about one frame time before.
  for (const demotest::TimedFrame& t : recorded) {
    b.bus().sendAt(t.end - picosFromMillis(1), t.frame);
  }
  ASSERT_TRUE(b.runUntilLines(recorded.size() + 1, recorded.back().end + picosFromMillis(100)));

  const std::vector<std::string> lines = b.lines();
  EXPECT_EQ(lines[0], "hearken");
  for (std::size_t k = 0; k < recorded.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const CanFrame& f = recorded[k].frame;
    EXPECT_EQ(lines[k + 1], format("Msg ID=0x00000001 len=4 data=0x%02X %02X %02X %02X total count=%zu", f.data[0],
                                   f.data[1], f.data[2], f.data[3], k + 1));
  }
  EXPECT_EQ(b.console().rfind("hearken\r\nMsg ID=", 0), 0u) << "lines end in CR LF";
  EXPECT_EQ(b.bus().recordsFrom(bench::CanBus::kTestNode).size(), recorded.size());
  for (const bench::BusRecord& r : b.bus().records()) {
    EXPECT_EQ(r.outcome, bench::FrameOutcome::Delivered) << "the board acknowledges " << r.frame;
  }
}

// Frames far enough apart for each line to finish before the next arrives.
TEST(HearkenTest, FormatsEveryKindOfFrame) {
  struct Case {
    CanFrame frame;
    const char* line;
  };
  CanFrame longCode = CanFrame::standard(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  longCode.dlc = 12;  // still eight bytes on the bus
  const Case cases[] = {
      {CanFrame::standard(1, {0x05, 0, 0, 0}), "Msg ID=0x00000001 len=4 data=0x05 00 00 00 total count=1"},
      {CanFrame::extendedId(0x1F028000, {0x02}), "Msg ID=0x1F028000 len=1 data=0x02 total count=2"},
      {CanFrame::standard(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}),
       "Msg ID=0x000007FF len=8 data=0x01 02 03 04 05 06 07 08 total count=3"},
      {CanFrame::extendedId(0x1FFFFFFF, {0xAB, 0xCD}), "Msg ID=0x1FFFFFFF len=2 data=0xAB CD total count=4"},
      {longCode, "Msg ID=0x00000123 len=12 data=0x11 22 33 44 55 66 77 88 total count=5"},
      {CanFrame::extendedId(0, {0xFF, 0x00, 0x7E}), "Msg ID=0x00000000 len=3 data=0xFF 00 7E total count=6"},
      {CanFrame::standard(1), "Msg ID=0x00000001 len=0 data=0xtotal count=7"},
  };

  DemoBench b(hearkenProgram());
  startUp(b);
  bench::Picos at = b.board().now();
  for (const Case& c : cases) {
    b.bus().sendAt(at, c.frame);
    at += picosFromMillis(20);
  }
  ASSERT_TRUE(b.runUntilLines(1 + std::size(cases), picosFromSeconds(1)));

  const std::vector<std::string> lines = b.lines();
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(lines[k + 1], cases[k].line) << "frame " << cases[k].frame;
  }
}

TEST(HearkenTest, RemoteFramesAreNotTakenForData) {
  DemoBench b(hearkenProgram());
  startUp(b);
  const bench::Picos at = b.board().now();
  b.bus().sendAt(at, CanFrame::standard(0x055, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  b.bus().sendAt(at + picosFromMillis(20), CanFrame::remoteRequest(0x055, false, 8));
  b.bus().sendAt(at + picosFromMillis(40), CanFrame::remoteRequest(0x1F028000, true, 1));
  b.bus().sendAt(at + picosFromMillis(60), CanFrame::extendedId(0x1F028000, {0x02}));
  ASSERT_TRUE(b.runUntilLines(3, picosFromSeconds(1)));
  b.board().runFor(picosFromMillis(50));

  const std::vector<std::string> lines = b.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Msg ID=0x00000055 len=8 data=0x01 02 03 04 05 06 07 08 total count=1");
  EXPECT_EQ(lines[2], "Msg ID=0x1F028000 len=1 data=0x02 total count=2");
}

// A line takes about 5 ms at 115200 baud. Frame A is printed while B and C
// arrive 1 ms apart: C overwrites B in the object, which marks the loss.
// main then reads C with the data-lost flag; the notice comes first. The
// count is read as a line ends, so A's line may already count B.
TEST(HearkenTest, AFrameOverwrittenBeforeItWasReadIsReportedAsLost) {
  DemoBench b(hearkenProgram());
  startUp(b);
  const bench::Picos at = b.board().now();
  b.bus().sendAt(at, CanFrame::standard(1, {0x0A}));
  b.bus().sendAt(at + picosFromMillis(1), CanFrame::standard(1, {0x0B}));
  b.bus().sendAt(at + picosFromMillis(2), CanFrame::standard(1, {0x0C}));
  b.bus().sendAt(at + picosFromMillis(50), CanFrame::standard(1, {0x0D}));
  ASSERT_TRUE(b.runUntilLines(5, picosFromMillis(100)));

  const std::vector<std::string> lines = b.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].rfind("Msg ID=0x00000001 len=1 data=0x0A total count=", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "CAN message loss detected");
  EXPECT_EQ(lines[3], "Msg ID=0x00000001 len=1 data=0x0C total count=3");
  EXPECT_EQ(lines[4], "Msg ID=0x00000001 len=1 data=0x0D total count=4") << "the loss mark went with the read";
}

// Back-to-back frames take well under a millisecond each, a line about
// five: most frames are replaced before main reads them, yet every one is
// counted, and the last line read after the burst counts them all.
TEST(HearkenTest, ABurstFasterThanTheConsoleIsCountedButNotAllPrinted) {
  constexpr unsigned kBurst = 40;
  DemoBench b(hearkenProgram());
  startUp(b);
  for (unsigned k = 0; k < kBurst; ++k) {
    b.bus().send(CanFrame::standard(1, {static_cast<std::uint8_t>(k), 0, 0, 0}));
  }
  ASSERT_TRUE(b.board().runUntil([&] { return b.bus().idle(); }, picosFromMillis(100)));
  b.board().runFor(picosFromMillis(50));

  EXPECT_EQ(g_ui32MsgCount, kBurst);
  EXPECT_EQ(g_bRXFlag, 0) << "the last frame has been read";
  std::vector<std::string> frameLines;
  unsigned lossNotices = 0;
  for (const std::string& line : b.lines()) {
    if (line.rfind("Msg ID=", 0) == 0) frameLines.push_back(line);
    if (line == "CAN message loss detected") ++lossNotices;
  }
  EXPECT_GT(frameLines.size(), 1u);
  EXPECT_LT(frameLines.size(), kBurst / 2);
  EXPECT_GT(lossNotices, 0u);
  EXPECT_EQ(frameLines.back(), format("Msg ID=0x00000001 len=4 data=0x%02X 00 00 00 total count=%u", kBurst - 1, kBurst));
}

}  // namespace
