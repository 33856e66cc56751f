// The slcan adapter on a bus in virtual time: its answers, the frames it puts
// on the bus and the lines it writes for frames it receives; and the runner
// that paces such a bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "slcan/paced_runner.h"
#include "slcan/slcan_lines.h"
#include "slcan/slcan_device.h"

using bench::BusRecord;
using bench::CanFrame;
using bench::FrameOutcome;
using bench::picosFromMillis;
using bench::SlcanDevice;

namespace {

// The host side of the serial line, in memory.
class MemoryLink : public bench::SerialLink {
 public:
  // Hands over what was typed and forgets it, so the device gets each byte once and must itself
  // keep the start of a line that is not finished yet.
  std::vector<std::uint8_t> readAvailable() override {
    std::vector<std::uint8_t> out(input_.begin(), input_.end());
    input_.clear();
    return out;
  }
  void write(const std::vector<std::uint8_t>& bytes) override { output_.append(bytes.begin(), bytes.end()); }
  std::size_t backlog() const override { return backlog_; }

  void type(const std::string& text) { input_ += text; }
  std::string take() {
    std::string out;
    out.swap(output_);
    return out;
  }
  // The backlog is a number the test sets, not the size of output_: neither write() nor take()
  // changes it. That lets a test play a host that has stopped reading.
  void setBacklog(std::size_t bytes) { backlog_ = bytes; }

 private:
  std::string input_;
  std::string output_;
  std::size_t backlog_ = 0;
};

// Virtual time moves only when a test advances the timeline, as runFor() does. say() pumps without
// moving it, so an accepted frame line is merely queued when its answer comes back, and the frame
// crosses the bus during a later runFor().
class SlcanDeviceTest : public ::testing::Test {
 protected:
  explicit SlcanDeviceTest(bench::SlcanOptions options = {}) : device_(link_, timeline_, options) {
    bus_.attach(device_, "slcan");
  }

  // What the device answers to `text` typed now.
  std::string say(const std::string& text) {
    link_.type(text);
    device_.pump();
    return link_.take();
  }
  // Lets the bus run, then the device write what it received.
  std::string runFor(bench::Picos span) {
    // The timeline runs first and the device is pumped once at the end, so the lines for all
    // frames received in the span come out together, in one string.
    timeline_.advanceTo(timeline_.now() + span);
    device_.pump();
    return link_.take();
  }
  // Leaves the channel open at the rate of bus_. The answers are checked here because a refused S4
  // or O would make later failures in a test hard to read.
  void openAt125k() {
    ASSERT_EQ(say("S4\r"), "\r");
    ASSERT_EQ(say("O\r"), "\r");
  }

  // The order of these members matters: bus_ is built from timeline_, and device_ from link_ and
  // timeline_, so those two must be constructed before their users.
  bench::Timeline timeline_;
  bench::CanBus bus_{timeline_, 125'000};
  MemoryLink link_;
  SlcanDevice device_;
};

// One row of the table: the state is reached by typing real commands, not by setting it from
// outside.
struct AnswerCase {
  const char* setup;  // lines sent first, their answers not checked
  const char* line;
  const char* answer;
};

TEST(SlcanDeviceAnswers, AnswersEachCommandOrRefusesItWithBel) {
  const AnswerCase cases[] = {
      {"", "V\r", "V1010\r"},
      {"", "v\r", "v0100\r"},
      {"", "N\r", "NSB01\r"},
      {"", "S4\r", "\r"},
      {"", "S0\r", "\r"},
      {"", "S8\r", "\r"},
      {"", "S9\r", "\a"},
      {"", "S\r", "\a"},
      {"", "S44\r", "\a"},
      {"", "s031C\r", "\a"},  // BTR timing is not supported
      {"", "Z1\r", "\r"},
      {"", "Z0\r", "\r"},
      {"", "Z2\r", "\a"},
      {"", "C\r", "\r"},  // closing a closed channel does no harm
      {"", "X\r", "\a"},
      {"", "o\r", "\a"},
      {"", "O1\r", "\a"},
      {"", "O\r", "\a"},       // no bit rate yet
      {"", "t1230\r", "\a"},   // a frame before O
      {"", "F\r", "\a"},       // status only while open
      {"S4\r", "O\r", "\r"},
      {"S4\r", "L\r", "\r"},
      {"S4\rO\r", "O\r", "\a"},
      {"S4\rO\r", "S5\r", "\a"},  // no bit-rate change while open
      {"S4\rO\r", "Z1\r", "\a"},
      {"S4\rO\r", "F\r", "F00\r"},
      {"S4\rO\r", "C\r", "\r"},
      {"S4\rO\rC\r", "t1230\r", "\a"},  // a frame after C
      {"S4\rO\r", "t1230\r", "z\r"},
      {"S4\rO\r", "T000001230\r", "Z\r"},
      {"S4\rO\r", "r1230\r", "z\r"},
      {"S4\rO\r", "R000001230\r", "Z\r"},
      {"S4\rL\r", "t1230\r", "\a"},  // listening only
  };
  // Timeline, bus, link and device are new for each row, so a bit rate or an open channel left by
  // one row cannot change the answer of the next.
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(std::string("after '") + c.setup + "': '" + c.line + "'");
    bench::Timeline timeline;
    bench::CanBus bus(timeline, 125'000);
    MemoryLink link;
    SlcanDevice device(link, timeline);
    bus.attach(device, "slcan");
    link.type(c.setup);
    device.pump();
    // Throws away the answers to the setup lines, so that the comparison below sees the answer to
    // the checked line alone.
    link.take();
    link.type(c.line);
    device.pump();
    // The timeline is never advanced here, so z and Z mean that the frame was accepted for
    // sending, not that it reached the bus.
    EXPECT_EQ(link.take(), c.answer);
  }
}

// Sends each kind of frame line with idle bus time between them, then matches the bus records with
// the table by index. Start times are compared too, so a device that held a frame back would fail.
TEST_F(SlcanDeviceTest, PutsEachFrameLineOnTheBusAtThePresentVirtualTime) {
  struct FrameCase {
    const char* line;
    CanFrame frame;
  };
  const FrameCase cases[] = {
      {"t1230\r", CanFrame::standard(0x123)},
      {"t7ff2aabb\r", CanFrame::standard(0x7FF, {0xAA, 0xBB})},
      {"t00081122334455667788\r", CanFrame::standard(0x000, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})},
      {"T1F0200803010203\r", CanFrame::extendedId(0x1F020080, {1, 2, 3})},
      {"r4568\r", CanFrame::remoteRequest(0x456, false, 8)},
      {"R1fffffff0\r", CanFrame::remoteRequest(0x1FFFFFFF, true, 0)},
  };
  openAt125k();
  std::vector<bench::Picos> sentAt;
  for (const FrameCase& c : cases) {
    // The gap lets the previous frame finish. At 125 kbit/s a bit lasts 8 us, so even a long
    // stuffed frame of about 160 bits takes some 1.3 ms, well within 5 ms.
    runFor(picosFromMillis(5));
    // Noted before the line is typed, which is the same instant as when it is carried out, since
    // say() moves no time.
    sentAt.push_back(timeline_.now());
    EXPECT_EQ(say(c.line), c.frame.extended ? "Z\r" : "z\r") << c.line;
  }
  // The last line has only been queued so far; without this run its frame would be missing from
  // the records.
  runFor(picosFromMillis(5));
  const std::vector<BusRecord> sent = bus_.recordsFrom("slcan");
  // Must be fatal: the loop below uses one index for both sent and cases, and a differing count
  // would take it past the end of one of them.
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    EXPECT_EQ(sent[i].frame, cases[i].frame);
    EXPECT_EQ(sent[i].outcome, FrameOutcome::Delivered);
    EXPECT_EQ(sent[i].start, sentAt[i]) << "the frame starts when the line was carried out";
  }
  EXPECT_EQ(device_.queuedFrames(), 0u);
}

// Types all the bad lines while time stands still and lets the bus run only afterwards, so one
// check of the records covers them all.
TEST_F(SlcanDeviceTest, MalformedLinesGetBelAndLeaveTheBusUntouched) {
  openAt125k();
  const char* const lines[] = {
      "t12\r",                      // too short for identifier and length
      "t12G0\r",                    // identifier not hexadecimal
      "t8000\r",                    // standard identifier above 0x7FF
      "T200000000\r",               // extended identifier above 29 bits
      "t1239\r",                    // length digit above 8
      "t123A\r",                    // length digit not a digit
      "t1232AA\r",                  // fewer data digits than the length says
      "t1231AABB\r",                // more
      "t1232AAG0\r",                // data not hexadecimal
      "t12 1AA\r",                  // a space inside
      "r1234AA\r",                  // a remote frame with data
      "R1234\r",                    // extended remote frame with a short identifier
      "t12381122334455667788990011223344\r",  // over-long
      "?\r",
  };
  for (const char* line : lines) {
    EXPECT_EQ(say(line), "\a") << line;
  }
  // A line far beyond the limit gets one BEL, and the line after it is fine.
  EXPECT_EQ(say(std::string(200, 't') + "\rt1230\r"), "\az\r");
  // Any frame that a bad line had queued would go out now beside the good one, and the count of
  // one record would not hold.
  runFor(picosFromMillis(10));
  ASSERT_EQ(bus_.records().size(), 1u);
  EXPECT_EQ(bus_.records()[0].frame, CanFrame::standard(0x123));
}

TEST_F(SlcanDeviceTest, TakesLinesSplitAcrossReadsAndIgnoresLineFeedsAndEmptyLines) {
  EXPECT_EQ(say("S"), "");
  // The first carriage return completes S4 and gets the single answer. The line feed is skipped,
  // and the second carriage return ends an empty line, which gets no answer.
  EXPECT_EQ(say("4\r\n\r"), "\r");
  EXPECT_EQ(say("\r\r"), "");
  EXPECT_EQ(say("O\r\nt12"), "\r");
  // The pieces t12, 31A and 5 join up to t1231A5: identifier 123, length 1, data A5. Nothing is
  // answered until the carriage return arrives with the last piece.
  EXPECT_EQ(say("31A"), "");
  EXPECT_EQ(say("5\r"), "z\r");
  runFor(picosFromMillis(5));
  EXPECT_EQ(bus_.deliveredFrom("slcan"), std::vector<CanFrame>{CanFrame::standard(0x123, {0xA5})});
}

TEST_F(SlcanDeviceTest, WritesReceivedFramesAsLinesWithOptionalWrappingStamps) {
  ASSERT_EQ(say("S4\rZ1\rO\r"), "\r\r\r");
  CanFrame twelve = CanFrame::standard(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8});
  // In classic CAN the length codes 9 to 15 also mean eight data bytes. The frame keeps code 12 on
  // the bus, while its line must carry the digit 8.
  twelve.dlc = 12;
  bus_.sendAt(picosFromMillis(10), CanFrame::standard(0x123, {0xAA, 0xBB}));
  bus_.sendAt(picosFromMillis(20), CanFrame::extendedId(0x1F020100, {0}));
  bus_.sendAt(picosFromMillis(30), CanFrame::remoteRequest(0x456, false, 3));
  bus_.sendAt(picosFromMillis(40), CanFrame::remoteRequest(0x1ABCDEF0, true, 0));
  bus_.sendAt(picosFromMillis(50), twelve);
  // The frame starts at 61,500 ms and lasts under half a millisecond, so its end still counts as
  // 61,500. Less 60,000 that is 1,500, or 05DC in hexadecimal.
  bus_.sendAt(picosFromMillis(61'500), CanFrame::standard(0x001));
  // The device is pumped once, at 62 s, long after most of the frames. Stamps taken when the lines
  // are written would all be the same and fail the comparison.
  const std::string out = runFor(picosFromMillis(62'000));
  // Each stamp is the millisecond of the frame's end, modulo 60000.
  std::vector<std::string> expected;
  // The end of a frame depends on its length on the wire, so the stamps are worked out from the
  // bus records. The literal prefixes further down check the text itself, which a comparison with
  // the formatter's own output could not.
  for (const BusRecord& r : bus_.recordsFrom(bench::CanBus::kTestNode)) {
    expected.push_back(bench::formatSlcanFrame(r.frame, bench::slcanStamp(r.end)) + "\r");
  }
  ASSERT_EQ(expected.size(), 6u);
  std::string joined;
  for (const std::string& e : expected) joined += e;
  EXPECT_EQ(out, joined);
  EXPECT_EQ(expected[0].substr(0, 9), "t1232AABB");
  EXPECT_EQ(expected[1].substr(0, 12), "T1F020100100");
  EXPECT_EQ(expected[2].substr(0, 5), "r4563");
  EXPECT_EQ(expected[3].substr(0, 10), "R1ABCDEF00");
  EXPECT_EQ(expected[4].substr(0, 21), "t7FF80102030405060708") << "length code 12 goes out as 8";
  EXPECT_EQ(expected[5], "t001005DC\r") << "61.5 s wraps to 1500 ms";

  for (const BusRecord& r : bus_.records()) {
    EXPECT_EQ(r.outcome, FrameOutcome::Delivered) << "the open adapter acknowledges " << r.frame;
  }
}

TEST_F(SlcanDeviceTest, FormatsLinesWithoutStampsAndHexInUpperCase) {
  EXPECT_EQ(bench::formatSlcanFrame(CanFrame::standard(0xAB, {0xCD})), "t0AB1CD");
  EXPECT_EQ(bench::formatSlcanFrame(CanFrame::extendedId(0xABC, {})), "T00000ABC0");
  // EA5F is 59,999, the largest stamp there is; the next millisecond wraps to 0, as the last two
  // checks show.
  EXPECT_EQ(bench::formatSlcanFrame(CanFrame::standard(0x1, {}), 0xEA5F), "t0010EA5F");
  EXPECT_EQ(bench::slcanStamp(picosFromMillis(59'999)), 59'999);
  EXPECT_EQ(bench::slcanStamp(picosFromMillis(60'000)), 0);
}

// Another node at the bus rate that acknowledges what it sees and sends
// nothing.
class Listener : public bench::CanNode {
 public:
  std::uint32_t busBitRate() const override { return 125'000; }
  bool drivesBus() const override { return true; }
  bool errorPassive() const override { return false; }
  std::optional<CanFrame> frameToSend() override { return std::nullopt; }
  void transmissionStarted() override {}
  void transmissionEnded(bench::TxResult) override {}
  void frameReceived(const CanFrame&) override {}
  void receiveError() override {}
};

// Takes the adapter through closed, listening and closed again, with and without a second node to
// acknowledge. The outcome of each frame shows who acknowledged it, and the returned text whether
// the adapter reported it.
TEST_F(SlcanDeviceTest, ListensWithoutAcknowledgingAndHearsNothingWhenClosed) {
  Listener other;
  bus_.attach(other, "other");
  bus_.sendAt(picosFromMillis(1), CanFrame::standard(0x010));
  EXPECT_EQ(runFor(picosFromMillis(5)), "") << "a closed channel writes no frames";
  ASSERT_EQ(say("S4\rL\r"), "\r\r");
  // sendAt() takes an absolute time on the timeline, so once time has moved the present has to be
  // added.
  bus_.sendAt(timeline_.now() + picosFromMillis(1), CanFrame::standard(0x011, {7}));
  EXPECT_EQ(runFor(picosFromMillis(5)), "t011107\r");
  // Alone with the test node, a listening adapter leaves its frame unacknowledged.
  bus_.detach(other);
  bus_.sendAt(timeline_.now() + picosFromMillis(1), CanFrame::standard(0x012));
  EXPECT_EQ(runFor(picosFromMillis(5)), "") << "an unacknowledged frame is no frame";
  // One record for each of the three frames so far: the unacknowledged one was not sent again, so
  // index 2 is its single attempt.
  ASSERT_EQ(bus_.records().size(), 3u);
  EXPECT_EQ(bus_.records()[2].outcome, FrameOutcome::AckError);
  ASSERT_EQ(say("C\r"), "\r");
  // With the other node back and the adapter closed, delivery of this frame shows that the
  // acknowledgement comes from that node, while the adapter writes nothing.
  bus_.attach(other, "other");
  bus_.sendAt(timeline_.now() + picosFromMillis(1), CanFrame::standard(0x013));
  EXPECT_EQ(runFor(picosFromMillis(5)), "");
  EXPECT_EQ(bus_.records().back().outcome, FrameOutcome::Delivered);
}

// The digits after F are a hexadecimal bit mask: 80 is a bus error, 20 error passive, 04 error
// warning and 02 a full transmit queue. So A4 is 80 + 20 + 04, and 26 is 20 + 04 + 02.
TEST_F(SlcanDeviceTest, StatusFlagsReportBusErrorsErrorPassiveAndAFullTransmitQueue) {
  bus_.setPeerAcknowledges(false);
  openAt125k();
  // Alone on the bus: every attempt is an acknowledgement error and the
  // frame goes again until the channel closes.
  ASSERT_EQ(say("t1230\r"), "z\r");
  runFor(picosFromMillis(1));
  EXPECT_EQ(say("F\r"), "F80\r") << "bus error, below the warning level";
  EXPECT_EQ(device_.queuedFrames(), 1u);
  // A missing acknowledgement adds 8 to the transmit error counter, so 16 failed attempts give
  // 128. 20 ms has room for more than that, which is how the test sees the counter stop there.
  runFor(picosFromMillis(20));
  EXPECT_EQ(device_.transmitErrors(), 128u) << "error passive, and ack errors count no further";
  EXPECT_EQ(say("F\r"), "FA4\r") << "bus error, error passive, error warning";
  // Starts at 1 because the first frame is still queued, waiting for an acknowledgement: 31 more
  // make 32.
  for (int i = 1; i < 32; ++i) ASSERT_EQ(say("t1230\r"), "z\r") << i;
  EXPECT_EQ(say("t1230\r"), "\a") << "the transmit queue holds 32 frames";
  EXPECT_EQ(say("F\r"), "F26\r") << "no attempt since the last F: no new bus error";
  EXPECT_EQ(say("C\rS4\rO\rF\r"), "\r\r\rF00\r") << "closing drops the queue, opening clears the counters";
  // Had the old frames survived the closing, they would be tried again in this time and raise the
  // counter from 0.
  runFor(picosFromMillis(5));
  EXPECT_EQ(device_.transmitErrors(), 0u);
}

// S3 selects 100 kbit/s on a bus that runs at 125, so the adapter cannot decode the frame: it
// writes no line, but sets the bus error flag and counts receive errors.
TEST_F(SlcanDeviceTest, AWrongBitRateSeesErrorsNotFrames) {
  ASSERT_EQ(say("S3\rO\r"), "\r\r");
  bus_.sendAt(picosFromMillis(1), CanFrame::standard(0x123));
  EXPECT_EQ(runFor(picosFromMillis(5)), "");
  EXPECT_EQ(say("F\r"), "F80\r");
  EXPECT_GT(device_.receiveErrors(), 0u);
}

// A node at 500 kbit/s that keeps destroying other rates' frames with its
// error flags.
class ForeignRateNode : public Listener {
 public:
  // The rate is all that differs from Listener. drivesBus() stays true, so this node can disturb
  // the bus.
  std::uint32_t busBitRate() const override { return 500'000; }
};

TEST_F(SlcanDeviceTest, FramesDestroyedOverAndOverTakeTheAdapterBusOffUntilReopened) {
  ForeignRateNode foreign;
  bus_.attach(foreign, "foreign");
  openAt125k();
  ASSERT_EQ(say("t1230\r"), "z\r");
  runFor(picosFromMillis(100));
  EXPECT_TRUE(device_.busOff());
  EXPECT_EQ(device_.queuedFrames(), 0u);
  // Each destroyed attempt adds 8 to the transmit error counter. After 31 it stands at 248; the
  // 32nd brings it to 256, past the limit of 255.
  EXPECT_EQ(bus_.recordsFrom("slcan").size(), 32u) << "bus-off after the 32nd bit error";
  EXPECT_EQ(say("t1230\r"), "\a") << "no frames while bus-off";
  // The node has to go before the channel is reopened, or it would destroy the new frame as well.
  bus_.detach(foreign);
  // No S command is sent here: the bit rate chosen earlier outlasts the closing, so O is accepted
  // at once.
  ASSERT_EQ(say("C\rO\rt1230\r"), "\r\rz\r");
  runFor(picosFromMillis(5));
  EXPECT_EQ(bus_.deliveredFrom("slcan"), std::vector<CanFrame>{CanFrame::standard(0x123)});
}

// Same fixture with room for just 24 bytes towards the host, small enough for one waiting line to
// fill it.
class SmallBufferTest : public SlcanDeviceTest {
 protected:
  SmallBufferTest() : SlcanDeviceTest(bench::SlcanOptions{"SB01", 32, 24}) {}
};

TEST_F(SmallBufferTest, DropsFramesTheHostDoesNotReadAndReportsTheOverrun) {
  openAt125k();
  // The host has not taken the 20 bytes written before: one more line fits
  // nowhere.
  link_.setBacklog(20);
  // Its line would be t1234, eight data digits and a carriage return, 14 bytes. With the 20
  // waiting that makes 34, over the 24 allowed.
  bus_.sendAt(picosFromMillis(1), CanFrame::standard(0x123, {1, 2, 3, 4}));
  EXPECT_EQ(runFor(picosFromMillis(5)), "");
  link_.setBacklog(0);
  bus_.sendAt(timeline_.now() + picosFromMillis(1), CanFrame::standard(0x124, {1}));
  // Only the new frame appears: the one dropped before is lost for good, not written late. The 8
  // bytes of this line fit.
  EXPECT_EQ(runFor(picosFromMillis(5)), "t124101\r");
  // 09 is 08 for the overrun plus 01 for the full buffer. Both stay set although there is room
  // again, until this F reads and clears them.
  EXPECT_EQ(say("F\r"), "F09\r") << "data overrun and receive buffer full, latched until read";
  EXPECT_EQ(say("F\r"), "F00\r");
}

TEST(SlcanDeviceOptions, RefusesASerialNumberOfOtherThanFourPrintableCharacters) {
  bench::Timeline timeline;
  MemoryLink link;
  for (const char* serial : {"", "ABC", "ABCDE", "AB C"}) {
    EXPECT_THROW(SlcanDevice(link, timeline, bench::SlcanOptions{serial, 32, 1024}), std::invalid_argument)
        << "'" << serial << "'";
  }
  // The serial number is a valid one here, so the refusal must come from the transmit queue length
  // of 0.
  EXPECT_THROW(SlcanDevice(link, timeline, bench::SlcanOptions{"SB01", 0, 1024}), std::invalid_argument);
}

}  // namespace

namespace {

TEST(PacedRunner, RunsTheTimelineToTheEndOfTheSpanAndPumpsAfterEachStep) {
  bench::Timeline timeline;
  std::vector<bench::Picos> pumpedAt;
  bench::PacedRunner runner(timeline, picosFromMillis(1));
  runner.addPump([&] { pumpedAt.push_back(timeline.now()); });
  // The stop comes from an event on the timeline, so it is called from inside run() and not from
  // another thread.
  timeline.at(picosFromMillis(2), [&] { runner.stop(); });
  runner.run(picosFromMillis(50));
  EXPECT_GE(timeline.now(), picosFromMillis(2));
  EXPECT_LT(timeline.now(), picosFromMillis(50)) << "stop() ends the run early";

  // The second runner takes over a timeline that is already past 0, which shows that the span
  // counts from the present time and not from the start.
  bench::PacedRunner second(timeline, picosFromMillis(1));
  std::vector<bench::Picos> later;
  second.addPump([&] { later.push_back(timeline.now()); });
  const bench::Picos from = timeline.now();
  second.run(picosFromMillis(3));
  EXPECT_EQ(timeline.now(), from + picosFromMillis(3)) << "a run ends exactly at its span";
  // At least the pumps before the first step and after the last are needed; how many come between
  // is left open.
  ASSERT_GE(later.size(), 2u);
  EXPECT_EQ(later.front(), from) << "a pump before the first step";
  EXPECT_EQ(later.back(), from + picosFromMillis(3)) << "and one after the last";
  EXPECT_TRUE(std::is_sorted(later.begin(), later.end()));
  EXPECT_FALSE(pumpedAt.empty());

  EXPECT_THROW(bench::PacedRunner(timeline, 0), std::invalid_argument);
}

}  // namespace
