// Boards whose clocks run off nominal: each frame's bits last as long as
// its sender's clock makes them, and two boards whose clocks differ by more
// than their bit timings tolerate cannot hear each other.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bus/can_bus.h"
#include "can_model_fixture.h"
#include "chip/sysctl.h"
#include "driverlib/can_timing.h"

using bench::CanBus;
using bench::CanController;
using bench::FrameOutcome;
using bench::Picos;
using bench::picosFromMicros;
using bench::picosFromMillis;
using bench::SysCtl;
using namespace cantest;

namespace {

constexpr std::uint32_t kRcc = 0x060;
constexpr std::uint32_t kRis = 0x050;
constexpr std::uint32_t kRcgcCan = 0x634;
constexpr std::uint32_t kRccMoscDis = 0x1;
constexpr std::uint32_t kRccOscSrcMask = 0x3 << 4;
constexpr std::uint32_t kRccXtalMask = 0x1F << 6;
constexpr std::uint32_t kRccXtal16MHz = 0x15 << 6;

// One quantum of jump: BIT 0x3A07, 16 quanta, sample point at 75 %.
constexpr tCANBitTiming kNarrow = {8, 11, 4, 1};
constexpr tCANBitTiming kWidest = CANTimingWidest(16000000, 125000);

// A board: its system control (the clock, the board's oscillators) and one
// CAN controller.
struct Board {
  SysCtl sysctl;
  bench::ChipContext ctx;
  CanController can;

  Board(bench::Timeline& timeline, bench::InterruptLines& lines, std::int32_t pioscPpm, std::int32_t crystalPpm)
      : sysctl(timeline), ctx{timeline, sysctl, lines}, can(kCan0Base, kCan0Irq, kCan0Id, ctx) {
    sysctl.setOscillatorDeviations(pioscPpm, crystalPpm);
    sysctl.write(kRcgcCan, 0x3, 4);
  }

  // The system clock straight from the 16 MHz crystal, as a driver sets it.
  void runFromCrystal(bench::Timeline& timeline) {
    sysctl.write(kRcc, SysCtl::kResetRcc & ~kRccMoscDis, 4);
    timeline.advanceTo(timeline.now() + SysCtl::kMoscStartTime);
    ASSERT_NE(sysctl.read(kRis, 4) & 0x100, 0u) << "the crystal oscillator did not start";
    sysctl.write(kRcc, ((SysCtl::kResetRcc & ~kRccMoscDis & ~kRccOscSrcMask & ~kRccXtalMask) | kRccXtal16MHz), 4);
    ASSERT_EQ(sysctl.systemClockHz(), 16000000u);
  }

  void start(const tCANBitTiming& timing) {
    can.write(CAN_O_CTL, CAN_CTL_INIT | CAN_CTL_CCE, 4);
    can.write(CAN_O_BIT, CANTimingBIT(timing), 4);
    can.write(CAN_O_BRPE, CANTimingBRPE(timing), 4);
    can.write(CAN_O_CTL, 0, 4);
  }
};

class ClockTolerance : public ::testing::Test {
 protected:
  bench::Timeline timeline;
  FakeLines lines;
  CanBus bus{timeline, 125'000};

  // Sends one frame from `from` to a receive object of `to`, retrying as
  // the controller does, for 5 ms; returns whether it arrived.
  bool sendBetween(Board& from, Board& to) { return sendBetween(bus, from, to); }
  bool sendBetween(CanBus& on, Board& from, Board& to) {
    on.setPeerAcknowledges(false);
    loadObject(to.can, timeline, 1, standardObject(0x123));
    loadObject(from.can, timeline, 2, transmitting(standardObject(0x123), {1, 2, 3, 4}),
               kWriteAll | CAN_IF1CMSK_TXRQST);
    const Picos limit = timeline.now() + picosFromMillis(5);
    while (timeline.nextEventTime() && *timeline.nextEventTime() <= limit) {
      timeline.runNextEvent();
    }
    return (fetchObject(to.can, timeline, 1).mctl & CAN_IF1MCTL_NEWDAT) != 0;
  }
};

TEST(ClockToleranceFormula, TheTimingsUnderTestAreTheOnesMeant) {
  EXPECT_EQ(CANTimingBIT(kNarrow), 0x3A07u);
  EXPECT_EQ(CANTimingTolerancePpm(kNarrow), 3125u);
  // Wide enough for two internal oscillators at opposite ends of their trim.
  EXPECT_GT(CANTimingTolerancePpm(kWidest), 10000u);
}

TEST_F(ClockTolerance, InternalOscillatorsAtOppositeEndsOfTheTrimNeedTheWidestTiming) {
  struct Case {
    const char* what;
    tCANBitTiming timing;
    bool crystal;
    bool heard;
  };
  const Case cases[] = {
      {"internal oscillators, one-quantum jump", kNarrow, false, false},
      {"internal oscillators, widest timing", kWidest, false, true},
      {"crystals, one-quantum jump", kNarrow, true, true},
      {"crystals, widest timing", kWidest, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A bus of its own: the attempts of the case before end on theirs.
    CanBus bus{timeline, 125'000};
    Board fast(timeline, lines, +10000, +30);
    Board slow(timeline, lines, -10000, -30);
    if (c.crystal) {
      fast.runFromCrystal(timeline);
      slow.runFromCrystal(timeline);
    }
    bus.attach(fast.can, "fast");
    bus.attach(slow.can, "slow");
    fast.start(c.timing);
    slow.start(c.timing);
    const std::size_t before = bus.records().size();

    EXPECT_EQ(sendBetween(bus, fast, slow), c.heard);
    ASSERT_GT(bus.records().size(), before);
    const bench::BusRecord& first = bus.records()[before];
    if (c.heard) {
      EXPECT_EQ(first.outcome, FrameOutcome::Delivered);
      EXPECT_EQ(fast.can.transmitErrorCount(), 0u);
    } else {
      // The receiver's error flags destroy every attempt: error frames,
      // counters climbing on both sides, no acknowledgement ever.
      for (std::size_t i = before; i < bus.records().size(); ++i) {
        EXPECT_NE(bus.records()[i].outcome, FrameOutcome::Delivered) << "attempt " << i - before;
      }
      EXPECT_EQ(first.outcome, FrameOutcome::Destroyed);
      EXPECT_GT(fast.can.transmitErrorCount(), 0u);
      EXPECT_GT(slow.can.receiveErrorCount(), 0u);
    }
  }
}

TEST_F(ClockTolerance, AFrameLastsAsLongAsItsSendersClockMakesItsBits) {
  Board fast(timeline, lines, +10000, 0);
  Board exact(timeline, lines, 0, 0);
  bus.attach(fast.can, "fast");
  bus.attach(exact.can, "exact");
  fast.start(kWidest);
  exact.start(kWidest);
  ASSERT_TRUE(sendBetween(fast, exact));
  ASSERT_TRUE(sendBetween(exact, fast));

  const auto length = [&](const std::string& sender) {
    const auto records = bus.recordsFrom(sender);
    EXPECT_EQ(records.size(), 1u) << sender;
    return records.empty() ? Picos{0} : records[0].end - records[0].start;
  };
  const Picos nominal = length("exact");
  // 1 % fast: each bit a 1.01th part shorter, to the picosecond.
  EXPECT_EQ(length("fast"), static_cast<Picos>(static_cast<unsigned __int128>(nominal) * 1000000 / 1010000));
  EXPECT_EQ(CanBus::clockedPicos(123, 125000, 0), bench::bitsToPicos(123, 125000));
}

TEST_F(ClockTolerance, TheTestNodeIsExactAndHearsOnlyBoardsWithinTheirOwnTolerance) {
  Board off(timeline, lines, -10000, 0);
  bus.attach(off.can, "off");
  off.start(kNarrow);
  loadObject(off.can, timeline, 2, transmitting(standardObject(0x55), {9}), kWriteAll | CAN_IF1CMSK_TXRQST);
  timeline.advanceTo(timeline.now() + picosFromMillis(2));
  ASSERT_FALSE(bus.records().empty());
  EXPECT_EQ(bus.records().front().outcome, FrameOutcome::Destroyed);
  EXPECT_TRUE(bus.deliveredFrom("off").empty());
  EXPECT_GT(off.can.transmitErrorCount(), 0u);
  bus.detach(off.can);

  Board within(timeline, lines, -10000, 0);
  bus.attach(within.can, "within");
  within.start(kWidest);
  loadObject(within.can, timeline, 2, transmitting(standardObject(0x55), {9}), kWriteAll | CAN_IF1CMSK_TXRQST);
  timeline.advanceTo(timeline.now() + picosFromMillis(2));
  EXPECT_EQ(bus.deliveredFrom("within").size(), 1u);
}

}  // namespace
