// The bus with controller models attached: timing, arbitration,
// acknowledgement and its errors, fault confinement, foreign bit rates,
// several nodes, and a test playing a node in virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "bus/can_bus.h"
#include "can_model_fixture.h"

using bench::BusRecord;
using bench::CanBus;
using bench::CanController;
using bench::CanFrame;
using bench::FrameOutcome;
using bench::Picos;
using bench::picosFromMicros;
using bench::picosFromMillis;
using namespace cantest;

namespace {

// One bit at 125 kbit/s lasts 8 µs. The tests turn bit positions within a frame into times by
// multiplying with this.
constexpr Picos kBit125k = picosFromMicros(8);

// Puts one bus at 125 kbit/s on the fixture's timeline, with the fixture's controller attached as
// CAN0. Unless a test calls setPeerAcknowledges(false), frames are acknowledged even when CAN0 is
// the sole controller attached.
class CanBusTest : public CanModelFixture {
 protected:
  // The rate is the bus's own. A controller gets its bit timing separately through start125k() or
  // run(), so the two can differ.
  CanBus bus{timeline, 125'000};

  void SetUp() override { bus.attach(can, "CAN0"); }

  // Runs events until the bus has recorded n frames (or nothing is left
  // before `limit`).
  void runUntilRecords(std::size_t n, Picos limit = picosFromMillis(1000)) {
    // n is the total since the bus was made, not a number of further frames, and limit is a point
    // on the timeline, not a duration. Time stops at the event that brought the nth record, so
    // checks made afterwards see the models at that instant.
    while (bus.records().size() < n) {
      const auto next = timeline.nextEventTime();
      if (!next || *next > limit) {
        break;
      }
      timeline.runNextEvent();
    }
    ASSERT_GE(bus.records().size(), n) << "the bus carried fewer frames than expected";
  }

  // Writes the object and its transmit request in one transfer, so the controller has the complete
  // frame when it is asked to send.
  void send(unsigned object, const ObjectImage& image) {
    load(object, image, kWriteAll | CAN_IF1CMSK_TXRQST);
  }
};

// A second controller, CAN1, on the bus at 125 kbit/s.
class TwoControllers : public CanBusTest {
 protected:
  CanController other{0x40041000, 40, 0xF0003401, ctx};

  void SetUp() override {
    CanBusTest::SetUp();
    bus.attach(other, "CAN1");
    start125k(other);
  }
};

// The bus going free after a frame is an event of the bus; a scheduler
// need not stop the boards there unless someone has a frame to send then.
TEST_F(TwoControllers, TheBusGoingFreeIsNoticeableOnlyWithAFrameWaiting) {
  start125k(can);
  timeline.advanceTo(picosFromMicros(100));
  send(1, transmitting(extendedObject(0x1F020080), {1, 2}));
  send(2, transmitting(extendedObject(0x1F020081), {3}));
  runUntilRecords(1);
  const Picos free1 = bus.records()[0].end;
  timeline.advanceTo(free1 - 1);
  EXPECT_EQ(bus.nextNoticeableEvent(), std::optional<Picos>(free1)) << "the second frame starts there";

  runUntilRecords(2);
  const Picos free2 = bus.records()[1].end;
  timeline.advanceTo(free2 - 1);
  ASSERT_EQ(timeline.nextEventTime(), std::optional<Picos>(free2)) << "the bus still looks when it goes free";
  EXPECT_NE(bus.nextNoticeableEvent(), std::optional<Picos>(free2)) << "nobody has a frame to send then";

  // A frame asked for before that moment makes it count again.
  send(3, transmitting(extendedObject(0x1F020082), {4}));
  EXPECT_EQ(bus.nextNoticeableEvent(), std::optional<Picos>(free2));
  runUntilRecords(3);
  EXPECT_EQ(bus.records()[2].start, free2);
}

TEST_F(CanBusTest, ControllerFrameTakesItsBitCountAndTxrqstClearsWhenItIsThrough) {
  start125k(can);
  timeline.advanceTo(picosFromMicros(100));
  send(1, transmitting(extendedObject(0x1F020080), {1, 2, 3, 4, 5, 6, 7, 8}));

  // 144 bits (118 + 13 stuff + 13); valid after end of frame, bit 141.
  const Picos start = picosFromMicros(100);
  // Checking one picosecond before and then exactly at the limit pins the moment: 141 bits of 8 µs
  // are 1128 µs, so the request clears at 1228 µs. The record ends three bits later, at 1252 µs,
  // because it includes intermission.
  timeline.advanceTo(start + 141 * kBit125k - 1);
  EXPECT_EQ(rd(CAN_O_TXRQ1), 1u) << "pending while the frame is on the bus";
  EXPECT_EQ(rd(CAN_O_STS) & CAN_STS_TXOK, 0u);
  timeline.advanceTo(start + 141 * kBit125k);
  EXPECT_EQ(rd(CAN_O_TXRQ1), 0u);
  EXPECT_EQ(rd(CAN_O_STS), CAN_STS_TXOK);

  ASSERT_EQ(bus.records().size(), 1u);
  const BusRecord& r = bus.records()[0];
  EXPECT_EQ(r.sender, "CAN0");
  EXPECT_EQ(r.frame, CanFrame::extendedId(0x1F020080, {1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(r.outcome, FrameOutcome::Delivered);
  EXPECT_EQ(r.start, start);
  EXPECT_EQ(r.end, start + 144 * kBit125k);
}

TEST_F(CanBusTest, TestNodeFrameArrivesAtItsTimePlusItsLength) {
  start125k(can);
  // The receiving object has RXIE, so the arrival must also set its bit in MSG1INT, not just
  // NEWDAT.
  load(1, extendedObject(0x1F020100, CAN_IF1MCTL_EOB | CAN_IF1MCTL_RXIE));
  const Picos at = picosFromMillis(1);
  bus.sendAt(at, CanFrame::extendedId(0x1F020100, {0}));

  // 82 bits; valid after bit 79.
  timeline.advanceTo(at + 79 * kBit125k - 1);
  // The frame's 82 bits include 3 of intermission, and 82 - 3 = 79. With a start at 1 ms the
  // object must still be empty just before 1.632 ms and filled at that instant.
  EXPECT_FALSE(can.object(1).newData());
  timeline.advanceTo(at + 79 * kBit125k);
  EXPECT_TRUE(can.object(1).newData());
  EXPECT_EQ(rd(CAN_O_MSG1INT), 1u);
  EXPECT_EQ(rd(CAN_O_STS), CAN_STS_RXOK);
  EXPECT_EQ(bus.records().at(0).sender, CanBus::kTestNode);
  EXPECT_EQ(bus.records().at(0).start, at);
}

TEST_F(CanBusTest, LowestIdentifierWinsEachArbitrationAndFramesFollowBackToBack) {
  start125k(can);
  // The controller offers its lowest-numbered pending object; the test node
  // its oldest due frame.
  bus.send(CanFrame::standard(0x100, {3}));
  bus.send(CanFrame::standard(0x300, {4}));
  send(1, transmitting(extendedObject(0x100 << 18), {1}));  // base identifier 0x100
  send(2, transmitting(standardObject(0x200), {2}));
  runUntilRecords(4);

  const auto& r = bus.records();
  EXPECT_EQ(r[0].frame, CanFrame::standard(0x100, {3})) << "standard before extended, same base";
  EXPECT_EQ(r[1].frame, CanFrame::extendedId(0x100 << 18, {1})) << "0x100 base beats 0x300";
  EXPECT_EQ(r[2].frame, CanFrame::standard(0x200, {2}));
  EXPECT_EQ(r[3].frame, CanFrame::standard(0x300, {4}));
  EXPECT_EQ(r[0].start, 0u);
  for (std::size_t i = 1; i < r.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].start, r[i - 1].end) << "the next arbitration follows intermission";
    EXPECT_EQ(r[i].outcome, FrameOutcome::Delivered);
  }
}

TEST_F(TwoControllers, ArbitrationAmongSeveralControllersIgnoresTheOrderOfAttachment) {
  start125k(can);
  send(1, transmitting(standardObject(0x300), {1}));
  loadObject(other, timeline, 1, transmitting(standardObject(0x100), {2}), kWriteAll | CAN_IF1CMSK_TXRQST);
  runUntilRecords(2);
  EXPECT_EQ(bus.records()[0].sender, "CAN1");
  EXPECT_EQ(bus.records()[1].sender, "CAN0");
  EXPECT_FALSE(other.object(1).transmitRequested());
}

TEST_F(CanBusTest, UnacknowledgedFrameIsRetriedForEverAndTecStopsAtErrorPassive) {
  bus.setPeerAcknowledges(false);
  // EIE is set but not the enable for plain status changes. The eleven failures before the warning
  // level therefore leave CAN_O_INT at 0.
  start125k(can, CAN_CTL_IE | CAN_CTL_EIE);
  send(1, transmitting(standardObject(0x101), {}));

  // 34 + 2 stuff bits, CRC delimiter, ack slot, ack delimiter, then error
  // flag 6, delimiter 8, intermission 3: 56 bits an attempt.
  runUntilRecords(11);
  EXPECT_EQ(can.transmitErrorCount(), 88u);
  EXPECT_EQ(rd(CAN_O_INT), 0u);
  runUntilRecords(12);
  EXPECT_EQ(can.transmitErrorCount(), 96u);
  // The interrupt register and the line are checked before CAN_O_STS is read, because reading the
  // status ends a status interrupt.
  EXPECT_EQ(rd(CAN_O_INT), 0x8000u) << "EWARN with EIE";
  EXPECT_TRUE(lines.asserted(kCan0Irq));
  EXPECT_EQ(rd(CAN_O_STS), CAN_STS_EWARN | CAN_STS_LEC_ACK);

  // The 16th failure brings the count to 16 x 8 = 128, which is error passive. The 24 further
  // failures leave it there, so the node never gets near bus-off.
  runUntilRecords(40);
  const auto& r = bus.records();
  EXPECT_EQ(can.transmitErrorCount(), 128u) << "passive ack errors do not count";
  EXPECT_EQ(rd(CAN_O_STS), CAN_STS_EPASS | CAN_STS_EWARN | CAN_STS_LEC_ACK);
  EXPECT_FALSE(can.busOff());
  EXPECT_EQ(rd(CAN_O_TXRQ1), 1u);
  for (const BusRecord& rec : r) {
    EXPECT_EQ(rec.outcome, FrameOutcome::AckError);
  }
  EXPECT_EQ(r[0].end - r[0].start, 56 * kBit125k);
  EXPECT_EQ(r[1].start, r[0].end) << "an error-active sender retries at once";
  // r[15] is the 16th attempt, the one that made the sender error passive, so the gap before r[16]
  // is the first with the 8 suspended bits.
  EXPECT_EQ(r[16].start, r[15].end + 8 * kBit125k) << "an error-passive sender suspends 8 bits";

  // The request is still pending, so the next retry goes through without a new send(). The success
  // takes 1 off the count, 128 - 1 = 127.
  bus.setPeerAcknowledges(true);
  runUntilRecords(41);
  EXPECT_EQ(bus.records().back().outcome, FrameOutcome::Delivered);
  EXPECT_EQ(can.transmitErrorCount(), 127u);
  EXPECT_EQ(rd(CAN_O_TXRQ1), 0u);
}

// What the fleet's scheduler relies on: no frame starts before freeFrom(),
// the earliest end of the frame on the bus as far as the bus knows yet.
TEST_F(CanBusTest, FreeFromIsTheEarliestEndOfTheFrameOnTheBus) {
  bus.setPeerAcknowledges(false);
  start125k(can);
  const Picos start = picosFromMicros(100);
  timeline.advanceTo(start);
  send(1, transmitting(standardObject(0x101), {}));
  timeline.advanceTo(start + 1);
  // 36 bits to the CRC, then 13 to the end of intermission when
  // acknowledged; without an acknowledgement 3 and an error frame of 17.
  EXPECT_EQ(bus.freeFrom(), start + 49 * kBit125k) << "before the ack slot it may still be acknowledged";
  // 38 bits are the 36 up to the CRC, its delimiter and the ack slot. From here the failure is
  // known, so the earliest end moves from 492 µs to 548 µs.
  timeline.advanceTo(start + 38 * kBit125k);
  EXPECT_EQ(bus.freeFrom(), start + 56 * kBit125k) << "after a missing acknowledgement";
  runUntilRecords(1);
  ASSERT_EQ(bus.records()[0].end, start + 56 * kBit125k);
  // Just past the first attempt's end the retry is on the bus and may again be acknowledged, so
  // the forecast returns to 49 bits: 56 + 49 = 105 bits after start.
  timeline.advanceTo(start + 56 * kBit125k + 1);
  EXPECT_EQ(bus.freeFrom(), start + (56 + 49) * kBit125k) << "the retry at once";
}

// An attempt lasts 56 bits, or 448 µs, so 20 ms would leave room for dozens of retries. With DAR
// the request is dropped although the frame failed, and the status keeps the acknowledgement
// error.
TEST_F(CanBusTest, WithDarAFailedFrameIsNotRetried) {
  bus.setPeerAcknowledges(false);
  start125k(can, CAN_CTL_DAR);
  send(1, transmitting(standardObject(0x101), {}));
  timeline.advanceTo(picosFromMillis(20));
  EXPECT_EQ(bus.records().size(), 1u);
  EXPECT_EQ(rd(CAN_O_TXRQ1), 0u);
  EXPECT_EQ(rd(CAN_O_STS), CAN_STS_LEC_ACK);
}

TEST_F(CanBusTest, DarDropsAFrameThatLosesArbitrationAndWithoutDarItIsTriedAgain) {
  for (const bool dar : {true, false}) {
    SCOPED_TRACE(dar ? "DAR" : "no DAR");
    can.reset();
    start125k(can, dar ? CAN_CTL_DAR : 0);
    const std::size_t before = bus.records().size();
    bus.send(CanFrame::standard(0x100, {3}));
    send(1, transmitting(standardObject(0x200), {1}));
    timeline.advanceTo(timeline.now() + picosFromMillis(5));
    const std::vector<BusRecord> r(bus.records().begin() + static_cast<long>(before), bus.records().end());
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0].sender, CanBus::kTestNode) << "0x100 wins the arbitration";
    EXPECT_EQ(r.size(), dar ? 1u : 2u);
    EXPECT_EQ(rd(CAN_O_TXRQ1), 0u) << (dar ? "request dropped" : "sent the second time");
    EXPECT_EQ(rd(CAN_O_STS) & CAN_STS_TXOK, dar ? 0u : CAN_STS_TXOK);
  }
}

TEST_F(CanBusTest, NewdatOfATransmitObjectClearsWhenItsFrameIsLoadedAndNewDataIsSentNext) {
  start125k(can);
  send(1, transmitting(standardObject(0x321), {1}));
  EXPECT_EQ(rd(CAN_O_NWDA1), 1u) << "the request sets NEWDAT";
  timeline.advanceTo(timeline.now() + kBit125k);
  EXPECT_EQ(rd(CAN_O_NWDA1), 0u) << "cleared as the frame went into the shift register";
  EXPECT_EQ(rd(CAN_O_TXRQ1), 1u) << "TXRQST stays until the frame is through";

  // New data while the first frame is on the bus: TXRQST outlives it.
  send(1, transmitting(standardObject(0x321), {2}));
  runUntilRecords(1);
  EXPECT_EQ(rd(CAN_O_TXRQ1), 1u);
  runUntilRecords(2);
  EXPECT_EQ(bus.records()[0].frame, CanFrame::standard(0x321, {1}));
  EXPECT_EQ(bus.records()[1].frame, CanFrame::standard(0x321, {2}));
  EXPECT_EQ(rd(CAN_O_TXRQ1) | rd(CAN_O_NWDA1), 0u);
}

TEST_F(TwoControllers, SameIdentifierWithOtherDataCollidesAtTheFirstDifferingBit) {
  start125k(can);
  // 0x0F and 0x1F part at the data field's fourth bit, where CAN1 sends
  // recessive: with the stuff bit after the five dominant bits from RTR on,
  // that is bit 23 of the frame. Error flag from bit 24, echo, delimiter and
  // intermission: 23 more.
  send(1, transmitting(standardObject(0x123), {0x0F}));
  loadObject(other, timeline, 1, transmitting(standardObject(0x123), {0x1F}), kWriteAll | CAN_IF1CMSK_TXRQST);
  runUntilRecords(1);
  const BusRecord first = bus.records()[0];
  EXPECT_EQ(first.outcome, FrameOutcome::Destroyed);
  EXPECT_EQ(first.end - first.start, 47 * kBit125k);
  EXPECT_EQ(can.transmitErrorCount(), 8u);
  EXPECT_EQ(other.transmitErrorCount(), 8u);
  EXPECT_EQ(rd(CAN_O_STS) & CAN_STS_LEC_M, CAN_STS_LEC_BIT1);

  // Both retry and collide until both are error passive; then the recessive
  // error flag of CAN1 leaves CAN0's frame whole, and CAN1 sends after it.
  runUntilRecords(18);
  const auto& r = bus.records();
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(r[i].outcome, FrameOutcome::Destroyed) << "attempt " << i;
  }
  EXPECT_EQ(r[16].outcome, FrameOutcome::Delivered);
  EXPECT_EQ(r[16].frame, CanFrame::standard(0x123, {0x0F}));
  EXPECT_EQ(r[17].sender, "CAN1");
  EXPECT_EQ(r[17].frame, CanFrame::standard(0x123, {0x1F}));
  EXPECT_EQ(r[17].outcome, FrameOutcome::Delivered);
}

TEST_F(TwoControllers, TheSameFrameFromTwoNodesAtOnceGoesOutOnceForBoth) {
  start125k(can);
  send(1, transmitting(standardObject(0x123), {7}));
  loadObject(other, timeline, 1, transmitting(standardObject(0x123), {7}), kWriteAll | CAN_IF1CMSK_TXRQST);
  timeline.advanceTo(picosFromMillis(5));
  ASSERT_EQ(bus.records().size(), 1u);
  EXPECT_EQ(bus.records()[0].outcome, FrameOutcome::Delivered);
  EXPECT_FALSE(can.object(1).transmitRequested());
  EXPECT_FALSE(other.object(1).transmitRequested());
  EXPECT_EQ(other.read(CAN_O_STS, 4) & CAN_STS_TXOK, CAN_STS_TXOK);
}

TEST_F(TwoControllers, LoopbackDrivesTheBusUnlessSilentAndNeverHearsIt) {
  bus.setPeerAcknowledges(false);
  loadObject(other, timeline, 1, withStandardMask(standardObject(0), 0));
  start125k(can, CAN_CTL_TEST);
  wr(CAN_O_TST, CAN_TST_LBACK);
  load(1, withStandardMask(standardObject(0), 0));
  send(2, transmitting(standardObject(0x42), {1}));
  runUntilRecords(1);
  EXPECT_EQ(bus.records()[0].sender, "CAN0");
  EXPECT_EQ(bus.records()[0].outcome, FrameOutcome::Delivered);
  EXPECT_EQ(other.object(1).data[0], 1) << "CAN1 received it from the bus";
  EXPECT_EQ(can.object(1).data[0], 1) << "CAN0 received it through the loop";
  EXPECT_EQ(can.loopbackFrames(), 1u);

  // A frame of another node neither reaches CAN0 nor gets its acknowledgement.
  fetch(1, kReadAll | CAN_IF1CMSK_NEWDAT);
  bus.send(CanFrame::standard(0x43, {2}));
  runUntilRecords(2);
  EXPECT_EQ(bus.records()[1].outcome, FrameOutcome::Delivered) << "acknowledged by CAN1";
  EXPECT_FALSE(can.object(1).newData());

  // Silent loopback keeps the frame inside the controller.
  wr(CAN_O_TST, CAN_TST_LBACK | CAN_TST_SILENT);
  send(2, transmitting(standardObject(0x42), {3}));
  timeline.advanceTo(timeline.now() + picosFromMillis(2));
  EXPECT_EQ(bus.records().size(), 2u);
  EXPECT_EQ(can.loopbackFrames(), 2u);
  EXPECT_EQ(can.object(1).data[0], 3);
}

TEST_F(CanBusTest, BasicModeSendsIf1AndReceivesIntoIf2WithoutMessageRam) {
  start125k(can, CAN_CTL_TEST);
  wr(CAN_O_TST, CAN_TST_BASIC);
  // Transmit buffer: standard 0x155, two bytes; BUSY is the request.
  wr(CAN_O_IF1ARB2, CAN_IF1ARB2_DIR | (0x155 << 2));
  wr(CAN_O_IF1MCTL, 2);
  wr(CAN_O_IF1DA1, 0x2211);
  wr(CAN_O_IF1CRQ, CAN_IF1CRQ_BUSY);
  EXPECT_NE(rd(CAN_O_IF1CRQ) & CAN_IF1CRQ_BUSY, 0u) << "pending";
  wr(CAN_O_IF1DA1, 0x9999);
  runUntilRecords(1);
  EXPECT_EQ(bus.records()[0].frame, CanFrame::standard(0x155, {0x11, 0x22})) << "IF1 is locked while pending";
  EXPECT_EQ(rd(CAN_O_IF1CRQ) & CAN_IF1CRQ_BUSY, 0u);
  EXPECT_EQ(rd(CAN_O_STS) & CAN_STS_TXOK, CAN_STS_TXOK);
  EXPECT_EQ(rd(CAN_O_MSG1VAL) | rd(CAN_O_TXRQ1), 0u) << "message RAM took no part";

  // Every frame lands in IF2, unfiltered; an unread one is marked lost.
  bus.send(CanFrame::extendedId(0x1ABCDEF0, {7}));
  bus.send(CanFrame::standard(0x001, {8, 9}));
  runUntilRecords(3);
  EXPECT_EQ(rd(CAN_O_IF2ARB2), 0u | (1 << 2));
  EXPECT_EQ(rd(CAN_O_IF2MCTL), CAN_IF1MCTL_NEWDAT | CAN_IF1MCTL_MSGLST | 2u);
  EXPECT_EQ(rd(CAN_O_IF2DA1), 0x0908u);
  EXPECT_EQ(rd(CAN_O_INT), 0u) << "no object interrupts";

  // Aborting by clearing BUSY: a frame that failed is not tried again.
  bus.setPeerAcknowledges(false);
  wr(CAN_O_IF1CRQ, CAN_IF1CRQ_BUSY);
  timeline.advanceTo(bus.freeFrom() + kBit125k);
  ASSERT_FALSE(bus.idle()) << "on the bus";
  wr(CAN_O_IF1CRQ, 0);
  timeline.advanceTo(timeline.now() + picosFromMillis(5));
  EXPECT_EQ(bus.records().size(), 4u);
  EXPECT_EQ(bus.records()[3].outcome, FrameOutcome::AckError);

  // Leaving basic mode brings message RAM back.
  wr(CAN_O_TST, 0);
  load(1, standardObject(0x300));
  EXPECT_TRUE(can.object(1).valid());
}

TEST_F(TwoControllers, TheTestRegisterHoldsTheTransmitPinDominantOrRecessive) {
  bus.setPeerAcknowledges(false);
  start125k(can, CAN_CTL_TEST);
  load(1, withStandardMask(standardObject(0), 0));

  // Dominant: RX reads it back, and no frame of anyone can start.
  wr(CAN_O_TST, CAN_TST_TX_DOMINANT);
  EXPECT_EQ(rd(CAN_O_TST) & CAN_TST_RX, 0u);
  loadObject(other, timeline, 1, transmitting(standardObject(0x10), {1}), kWriteAll | CAN_IF1CMSK_TXRQST);
  timeline.advanceTo(timeline.now() + picosFromMillis(5));
  EXPECT_TRUE(bus.records().empty());
  // Released: CAN1's frame goes out, acknowledged by CAN0.
  wr(CAN_O_TST, CAN_TST_TX_CANCTL);
  EXPECT_EQ(rd(CAN_O_TST) & CAN_TST_RX, CAN_TST_RX);
  runUntilRecords(1);
  EXPECT_EQ(bus.records()[0].outcome, FrameOutcome::Delivered);

  // Recessive: CAN0 acknowledges nothing, and its own attempts read
  // recessive at their start of frame: bit-0 errors, TEC + 8 each.
  wr(CAN_O_TST, CAN_TST_TX_RECESSIVE);
  loadObject(other, timeline, 1, transmitting(standardObject(0x10), {2}), kWriteAll | CAN_IF1CMSK_TXRQST);
  runUntilRecords(2);
  EXPECT_EQ(bus.records()[1].outcome, FrameOutcome::AckError);
  other.write(CAN_O_CTL, CAN_CTL_INIT, 4);
  send(2, transmitting(standardObject(0x20), {3}));
  timeline.advanceTo(timeline.now() + 3 * 18 * kBit125k);
  EXPECT_EQ(bus.records().size(), 2u) << "nothing of CAN0 on the bus";
  EXPECT_EQ(can.transmitErrorCount(), 3u * 8u);
  EXPECT_EQ(rd(CAN_O_STS) & CAN_STS_LEC_M, CAN_STS_LEC_BIT0);
  EXPECT_TRUE(can.object(2).transmitRequested());

  // In loopback the loop inside does not go through the pin.
  wr(CAN_O_TST, CAN_TST_TX_RECESSIVE | CAN_TST_LBACK);
  timeline.advanceTo(timeline.now() + picosFromMillis(1));
  EXPECT_FALSE(can.object(2).transmitRequested());
  EXPECT_EQ(can.object(1).data[0], 3);
  EXPECT_EQ(bus.records().size(), 2u);
}

TEST_F(CanBusTest, NodeAtAnotherRateSeesErrorsNotFramesAndIsDrivenBusOff) {
  // 1 Mbit/s (reset timing at 16 MHz) on a 125 kbit/s bus.
  run();
  load(1, standardObject(0x101, CAN_IF1MCTL_EOB | CAN_IF1MCTL_RXIE));
  bus.send(CanFrame::standard(0x101, {1}));
  runUntilRecords(1);
  EXPECT_EQ(bus.records()[0].outcome, FrameOutcome::Destroyed) << "its error flag cuts the frame";
  EXPECT_EQ(bus.records()[0].end - bus.records()[0].start, 29 * kBit125k);
  EXPECT_FALSE(can.object(1).newData());
  EXPECT_EQ(can.receiveErrorCount(), 1u);
  EXPECT_EQ(rd(CAN_O_STS), CAN_STS_LEC_STUFF);

  // Its own frames meet the peer's error flags: bit errors, TEC + 8 each,
  // bus-off at 256, on the 32nd attempt.
  send(2, transmitting(standardObject(0x55), {5}));
  runUntilRecords(1 + 32);
  timeline.advanceTo(timeline.now() + picosFromMillis(10));
  EXPECT_EQ(bus.records().size(), 33u) << "a bus-off node sends nothing";
  EXPECT_TRUE(bus.deliveredFrom("CAN0").empty());
  EXPECT_TRUE(can.busOff());
  EXPECT_EQ(rd(CAN_O_STS) & (CAN_STS_BOFF | CAN_STS_LEC_M), CAN_STS_BOFF | CAN_STS_LEC_BIT1);
  EXPECT_EQ(rd(CAN_O_CTL) & CAN_CTL_INIT, CAN_CTL_INIT) << "bus-off holds the node in init";
  EXPECT_EQ(bus.records()[1].bitRate, 1'000'000u);

  // Recovery: leave init, then 128 x 11 recessive bits at its own rate,
  // each sequence marked with LEC 5 (the CPU writes 7 to see the next).
  const Picos left = timeline.now();
  wr(CAN_O_CTL, CAN_CTL_SIE);
  wr(CAN_O_STS, CAN_STS_LEC_NOEVENT);
  timeline.advanceTo(left + picosFromMicros(11) - 1);
  EXPECT_EQ(rd(CAN_O_STS) & CAN_STS_LEC_M, CAN_STS_LEC_NOEVENT);
  timeline.advanceTo(left + picosFromMicros(11));
  EXPECT_TRUE(can.statusInterruptPending());
  EXPECT_EQ(rd(CAN_O_STS) & CAN_STS_LEC_M, CAN_STS_LEC_BIT0);
  wr(CAN_O_STS, CAN_STS_LEC_NOEVENT);
  timeline.advanceTo(left + picosFromMicros(1397));
  EXPECT_EQ(rd(CAN_O_STS) & CAN_STS_LEC_M, CAN_STS_LEC_BIT0) << "the 127th sequence";
  wr(CAN_O_STS, CAN_STS_LEC_NOEVENT);
  timeline.advanceTo(left + picosFromMicros(1408) - 1);
  EXPECT_EQ(rd(CAN_O_STS) & CAN_STS_LEC_M, CAN_STS_LEC_NOEVENT);
  EXPECT_TRUE(can.busOff());
  timeline.advanceTo(left + picosFromMicros(1408));
  EXPECT_FALSE(can.busOff());
  EXPECT_EQ(can.transmitErrorCount(), 0u);
}

TEST_F(TwoControllers, ControllersAcknowledgeEachOtherAndASilentOneOnlyListens) {
  bus.setPeerAcknowledges(false);
  start125k(can);
  loadObject(other, timeline, 1, extendedObject(0x1F028000));

  send(1, transmitting(extendedObject(0x1F028000), {2}));
  runUntilRecords(1);
  EXPECT_EQ(bus.records()[0].outcome, FrameOutcome::Delivered) << "acknowledged by CAN1";
  EXPECT_TRUE(other.object(1).newData());
  EXPECT_EQ(other.object(1).data[0], 2);
  fetchObject(other, timeline, 1, kReadAll | CAN_IF1CMSK_NEWDAT);

  // Silent: no acknowledgement from CAN1 ...
  other.write(CAN_O_CTL, CAN_CTL_TEST, 4);
  other.write(CAN_O_TST, CAN_TST_SILENT, 4);
  send(1, transmitting(extendedObject(0x1F028000), {3}));
  runUntilRecords(2);
  EXPECT_EQ(bus.records()[1].outcome, FrameOutcome::AckError);
  EXPECT_FALSE(other.object(1).newData());

  // ... but it receives what someone else acknowledges.
  bus.setPeerAcknowledges(true);
  runUntilRecords(3);
  EXPECT_EQ(bus.records().back().outcome, FrameOutcome::Delivered);
  EXPECT_EQ(other.object(1).data[0], 3);
}

TEST_F(CanBusTest, ListenerCanAnswerAFrameInVirtualTime) {
  start125k(can);
  load(1, extendedObject(0x1F020100, CAN_IF1MCTL_EOB | CAN_IF1MCTL_RXIE));
  bus.onFrame([this](const BusRecord& r) {
    // The sender and identifier checks matter because the listener also sees the answer it causes.
    // Without them each answer would trigger another.
    if (r.sender == "CAN0" && r.outcome == FrameOutcome::Delivered && r.frame.id == 0x1F020000) {
      bus.sendAt(r.end + picosFromMicros(100), CanFrame::extendedId(0x1F020100, {0}));
    }
  });
  send(2, transmitting(extendedObject(0x1F020000), {}));
  runUntilRecords(2);
  const auto& r = bus.records();
  EXPECT_EQ(r[1].sender, CanBus::kTestNode);
  EXPECT_EQ(r[1].start, r[0].end + picosFromMicros(100));
  timeline.advanceTo(r[1].start + 79 * kBit125k);
  EXPECT_TRUE(can.object(1).newData());
}

TEST_F(CanBusTest, RemoteRequestIsAnsweredByAnObjectWithRmten) {
  start125k(can);
  ObjectImage answer = transmitting(standardObject(0x123), {0xAB});
  answer.mctl |= CAN_IF1MCTL_RMTEN;
  // Loaded without TXRQST, so object 3 stays quiet until the remote request asks for it. That
  // makes record 0 the request and record 1 the answer.
  load(3, answer);
  bus.send(CanFrame::remoteRequest(0x123, false, 1));
  runUntilRecords(2);
  EXPECT_EQ(bus.records()[1].sender, "CAN0");
  EXPECT_EQ(bus.records()[1].frame, CanFrame::standard(0x123, {0xAB}));
}

TEST_F(CanBusTest, EitherTheBusOrTheNodeMayGoFirst) {
  start125k(can);
  {
    CanBus shortLived{timeline, 125'000};
    // SetUp has already put the controller on the fixture's bus, so it leaves that one before it
    // joins another.
    bus.detach(can);
    shortLived.attach(can, "CAN0");
    shortLived.sendAt(picosFromMillis(1), CanFrame::standard(1));
    send(1, transmitting(standardObject(0x2), {}));
  }
  // Passes 1 ms, when the frame queued on the destroyed bus was due. That frame must neither run
  // nor turn up later among the fixture bus's deliveries.
  timeline.advanceTo(picosFromMillis(5));
  EXPECT_EQ(can.medium(), nullptr);
  EXPECT_EQ(rd(CAN_O_TXRQ1), 1u) << "no bus: still pending";

  // Object 1 still has its request, so rejoining a bus is enough to get 0x2 sent.
  bus.attach(can, "CAN0");
  {
    auto gone = std::make_unique<CanController>(0x40041000, 40, 0xF0003401, ctx);
    start125k(*gone);
    bus.attach(*gone, "CAN1");
  }
  // Sent after CAN1 was destroyed while attached, so the bus has to carry this frame without
  // reaching for the dead controller.
  bus.send(CanFrame::standard(3));
  timeline.advanceTo(picosFromMillis(10));
  EXPECT_EQ(bus.deliveredFrom("CAN0"), std::vector<CanFrame>{CanFrame::standard(0x2)});
  EXPECT_EQ(bus.deliveredFrom(CanBus::kTestNode), std::vector<CanFrame>{CanFrame::standard(3)});
}

// A window bounds the records a long run keeps; the count, the listeners
// and the queries over what is kept go on.
TEST_F(CanBusTest, RecordWindowKeepsTheLatestRecordsAndCountsThemAll) {
  start125k(can);
  std::size_t heard = 0;
  bus.onFrame([&](const BusRecord&) { ++heard; });
  bus.setRecordWindow(4);
  for (std::uint8_t i = 0; i < 20; ++i) bus.send(CanFrame::standard(0x10, {i}));
  timeline.advanceTo(picosFromMillis(100));
  EXPECT_EQ(heard, 20u);
  EXPECT_EQ(bus.recordCount(), 20u);
  const auto& kept = bus.records();
  ASSERT_GE(kept.size(), 4u);
  ASSERT_LE(kept.size(), 8u);
  EXPECT_EQ(kept.back().frame, CanFrame::standard(0x10, {19}));
  EXPECT_EQ(kept.front().frame, CanFrame::standard(0x10, {static_cast<std::uint8_t>(20 - kept.size())}));
  EXPECT_EQ(bus.deliveredFrom(CanBus::kTestNode).size(), kept.size());

  bus.setRecordWindow(0);
  EXPECT_TRUE(bus.records().empty()) << "setting the window trims what is kept";
  bus.send(CanFrame::standard(0x11));
  timeline.advanceTo(picosFromMillis(200));
  EXPECT_TRUE(bus.records().empty());
  EXPECT_EQ(bus.recordCount(), 21u);
  EXPECT_EQ(heard, 21u);
}

TEST_F(CanBusTest, MisuseIsRefused) {
  // std::invalid_argument derives from std::logic_error, so this check would accept either type,
  // while the ones below insist on the narrower one.
  EXPECT_THROW(bus.attach(can, "again"), std::logic_error);
  CanController other{0x40041000, 40, 0xF0003401, ctx};
  EXPECT_THROW(bus.attach(other, "CAN0"), std::invalid_argument);
  EXPECT_THROW(bus.attach(other, CanBus::kTestNode), std::invalid_argument);
  timeline.advanceTo(picosFromMillis(1));
  EXPECT_THROW(bus.sendAt(0, CanFrame::standard(1)), std::invalid_argument);
  CanFrame bad = CanFrame::standard(1);
  // 0x800 is the first value that does not fit the 11 bits of a standard identifier, whose highest
  // is 0x7FF.
  bad.id = 0x800;
  EXPECT_THROW(bus.send(bad), std::invalid_argument);
}

}  // namespace
