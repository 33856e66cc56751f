// pulsar on a board: its frames on the bus and its console lines, with a
// peer that acknowledges, alone on the bus, and with a node at the wrong
// bit rate on the cable.
#include <gtest/gtest.h>

#include <optional>

#include "bus/trace_writer.h"
#include "demo_bench.h"

int pulsar_main(void);
void CANIntHandler(void);
extern volatile uint32_t g_ui32MsgCount;
extern volatile unsigned char g_bErrFlag;
extern volatile unsigned int uiErrorCount;

namespace {

using bench::picosFromMillis;
using bench::picosFromSeconds;
using demotest::counterFrame;
using demotest::DemoBench;
using demotest::format;

// Frames in the recorded trace that the receiver demo's tests replay.
constexpr std::size_t kRecordedFrames = 10;
const char* const kRecordedTrace = DEMOS_FIXTURE_DIR "/pulsar_frames.log";

bench::Program pulsarProgram() { return {"pulsar", [] { pulsar_main(); }, {{55, CANIntHandler}}}; }

std::string countLine(std::uint32_t counter, std::uint32_t count) {
  return format("Sending msg: 0x%02X %02X %02X %02X total count = %u", counter & 0xFF, (counter >> 8) & 0xFF,
                (counter >> 16) & 0xFF, counter >> 24, count);
}

std::string candumpOf(const std::vector<bench::BusRecord>& records) {
  bench::MemorySink sink;
  bench::CandumpWriter writer(sink);
  for (const bench::BusRecord& r : records) {
    writer.write(r);
  }
  return sink.text();
}

// A node configured for another bit rate on the same cable. It cannot
// decode the demo's frames nor they its own: each of its frames is a
// receive error for the demo's controller. Being error passive, its error
// flags are recessive and disturb nobody else's frames.
class ForeignRateNode : public bench::CanNode {
 public:
  explicit ForeignRateNode(std::uint32_t rate) : rate_(rate) {}
  void sendBurst(unsigned frames) {
    remaining_ = frames;
    notifyMedium();
  }
  unsigned remaining() const { return remaining_; }

  std::uint32_t busBitRate() const override { return rate_; }
  bool drivesBus() const override { return true; }
  bool errorPassive() const override { return true; }
  std::optional<bench::CanFrame> frameToSend() override {
    if (remaining_ == 0) return std::nullopt;
    return bench::CanFrame::standard(0x7FF);
  }
  void transmissionStarted() override {}
  void transmissionEnded(bench::TxResult) override {
    if (remaining_ > 0) --remaining_;
  }
  void frameReceived(const bench::CanFrame&) override {}
  void receiveError() override {}

 private:
  std::uint32_t rate_;
  unsigned remaining_ = 0;
};

TEST(PulsarTest, SendsACountingFrameOnceASecondAndReportsEach) {
  DemoBench b(pulsarProgram());
  ASSERT_TRUE(b.runUntilDelivered(kRecordedFrames, picosFromSeconds(kRecordedFrames + 1.0)));
  ASSERT_TRUE(b.runUntilLines(kRecordedFrames, picosFromMillis(50)));

  const std::vector<std::string> lines = b.lines();
  const std::vector<bench::BusRecord> sent = b.boardDelivered();
  ASSERT_EQ(sent.size(), kRecordedFrames);
  EXPECT_EQ(b.boardRecords().size(), kRecordedFrames) << "every frame acknowledged at the first attempt";
  for (std::uint32_t k = 0; k < kRecordedFrames; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    // Each earlier frame has completed by the time its successor is handed over.
    EXPECT_EQ(lines[k], countLine(k, k));
    EXPECT_EQ(sent[k].frame, counterFrame(k));
    if (k > 0) {
      // One SimpleDelay (5333333 loops of 3 cycles at 16 MHz) plus the
      // report line's wait for room in the UART FIFO.
      const bench::Picos gap = sent[k].start - sent[k - 1].start;
      EXPECT_GE(gap, picosFromSeconds(1.0));
      EXPECT_LT(gap, picosFromSeconds(1.01));
    }
  }
  EXPECT_EQ(b.console().rfind(countLine(0, 0) + "\r\n", 0), 0u) << "lines end in CR LF";
  EXPECT_NEAR(b.board().chip().uart0().baud(), 115200, 1152);

  // The receiver demo's tests replay this run from a recorded trace; it
  // must still be what pulsar sends.
  const std::vector<demotest::TimedFrame> recorded = demotest::readCandump(kRecordedTrace);
  ASSERT_EQ(recorded.size(), kRecordedFrames) << "this run's trace:\n" << candumpOf(sent);
  for (std::size_t k = 0; k < kRecordedFrames; ++k) {
    SCOPED_TRACE("recorded frame " + std::to_string(k));
    EXPECT_EQ(recorded[k].frame, sent[k].frame);
    const bench::Picos end = sent[k].end;
    const bench::Picos drift = recorded[k].end > end ? recorded[k].end - end : end - recorded[k].end;
    EXPECT_LT(drift, picosFromMillis(2)) << "this run's trace:\n" << candumpOf(sent);
  }
}

TEST(PulsarTest, Counter256GoesOutLeastSignificantByteFirst) {
  DemoBench b(pulsarProgram());
  ASSERT_TRUE(b.runUntilDelivered(258, picosFromSeconds(260)));
  ASSERT_TRUE(b.runUntilLines(258, picosFromMillis(50)));

  const std::vector<bench::BusRecord> sent = b.boardDelivered();
  for (std::uint32_t k = 0; k < sent.size(); ++k) {
    ASSERT_EQ(sent[k].frame, counterFrame(k)) << "frame " << k;
  }
  EXPECT_EQ(sent[256].frame, bench::CanFrame::standard(1, {0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(b.lines()[255], "Sending msg: 0xFF 00 00 00 total count = 255");
  EXPECT_EQ(b.lines()[256], "Sending msg: 0x00 01 00 00 total count = 256");
}

// Alone on the bus nobody acknowledges. The controller retransmits frame 0
// for ever: each attempt is an ack error that adds 8 to the transmit error
// counter until it reaches 128 (error passive), where ack errors no longer
// count. At 96 (the 12th attempt) the error warning bit rises, which with
// the error interrupt enabled raises a status interrupt: g_bErrFlag = 1.
// Object 1 stays pending, so every later pass prints nothing and keeps the
// counter. Putting the cable back lets the next retransmission through:
// the transmit-complete interrupt counts it and clears g_bErrFlag, and the
// next pass sends counter 1 with "total count = 1".
TEST(PulsarTest, AloneOnTheBusItRetriesFrameZeroUntilTheCableIsBack) {
  DemoBench b(pulsarProgram());
  b.bus().setPeerAcknowledges(false);

  ASSERT_TRUE(b.board().runUntil([] { return g_bErrFlag != 0; }, picosFromSeconds(1)));
  EXPECT_EQ(b.boardRecords().size(), 12u) << "attempts until the warning level";
  EXPECT_EQ(b.can().transmitErrorCount(), 96u);
  EXPECT_EQ(uiErrorCount, 1u);

  b.board().runFor(picosFromSeconds(3.5));
  EXPECT_EQ(b.lines(), std::vector<std::string>{countLine(0, 0)});
  const std::vector<bench::BusRecord> attempts = b.boardRecords();
  EXPECT_GT(attempts.size(), 1000u);
  for (const bench::BusRecord& r : attempts) {
    ASSERT_EQ(r.outcome, bench::FrameOutcome::AckError);
    ASSERT_EQ(r.frame, counterFrame(0));
  }
  EXPECT_EQ(b.can().transmitErrorCount(), 128u);
  EXPECT_TRUE(b.can().errorPassive());
  EXPECT_FALSE(b.can().busOff());
  EXPECT_TRUE(b.can().object(1).transmitRequested());
  EXPECT_EQ(uiErrorCount, 1u) << "error passive raises no status interrupt of its own";
  EXPECT_EQ(g_ui32MsgCount, 0u);

  b.bus().setPeerAcknowledges(true);
  ASSERT_TRUE(b.runUntilLines(2, picosFromSeconds(1.1)));
  EXPECT_EQ(b.lines()[1], countLine(1, 1));
  EXPECT_EQ(g_bErrFlag, 0);
  const std::vector<bench::BusRecord> sent = b.boardDelivered();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].frame, counterFrame(0));
  EXPECT_EQ(sent[1].frame, counterFrame(1)) << "no counter value skipped";

  // Each acknowledged frame takes one off the counter; going from 96 to 95
  // drops the warning bit, another status interrupt. It comes with that
  // frame's transmit-complete interrupt, and the status interrupt is served
  // first, so the handler leaves g_bErrFlag at 0 and the line stays a count.
  ASSERT_TRUE(b.board().runUntil([&] { return b.can().transmitErrorCount() < 96; }, picosFromSeconds(40)));
  b.board().runFor(picosFromMillis(1));  // the handler runs at the program's next step
  EXPECT_EQ(uiErrorCount, 2u);
  EXPECT_EQ(g_bErrFlag, 0);
  ASSERT_TRUE(b.runUntilLines(b.lines().size() + 1, picosFromSeconds(1.1)));
  const std::vector<std::string> lines = b.lines();
  for (std::uint32_t k = 1; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k], countLine(k, k));
  }
}

// A status interrupt between one completed transmission and the next
// hand-over shows in the report: a node at 250 kbit/s on the cable sends
// 96 frames that pulsar's controller cannot decode. Each is a receive
// error; at a receive error count of 96 the warning bit rises and its
// status interrupt sets g_bErrFlag. The next frame's line therefore ends
// " error - cable connected?" without a count; that frame's completion
// clears the flag and the line after it carries the count again.
TEST(PulsarTest, StatusInterruptBeforeASendTurnsItsLineIntoTheErrorNotice) {
  DemoBench b(pulsarProgram());
  ForeignRateNode foreign(250000);
  b.bus().attach(foreign, "foreign");

  ASSERT_TRUE(b.runUntilDelivered(2, picosFromSeconds(1.5)));
  b.board().runFor(picosFromMillis(200));
  foreign.sendBurst(96);
  ASSERT_TRUE(b.board().runUntil([&] { return foreign.remaining() == 0; }, picosFromMillis(500)));
  b.board().runFor(picosFromMillis(1));
  EXPECT_EQ(b.can().receiveErrorCount(), 96u);
  EXPECT_EQ(g_bErrFlag, 1);
  EXPECT_EQ(uiErrorCount, 1u);

  ASSERT_TRUE(b.runUntilLines(4, picosFromSeconds(2)));
  const std::vector<std::string> lines = b.lines();
  EXPECT_EQ(lines[0], countLine(0, 0));
  EXPECT_EQ(lines[1], countLine(1, 1));
  EXPECT_EQ(lines[2], "Sending msg: 0x02 00 00 00 error - cable connected?");
  EXPECT_EQ(lines[3], countLine(3, 3));
  const std::vector<bench::BusRecord> sent = b.boardDelivered();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[2].frame, counterFrame(2)) << "the frame behind the notice still went out";
}

}  // namespace
