// hopper on a board whose update entry (the word at 0x2C) leads to a
// stand-in that records the hand-over: the blink, the button and the
// select frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "chip/can.h"
#include "chip/gpio.h"
#include "chip/scs.h"
#include "hw/hw_core.h"
#include "inc/hw_nvic.h"
#include "runner/board.h"

int hopper_main(void);

namespace {

using bench::CanFrame;
using bench::Picos;
using bench::picosFromMillis;
using bench::picosFromSeconds;

constexpr std::uint32_t kUpdateEntry = 0x00000301;  // stands in for UpdateHandler
constexpr std::uint8_t kLed = 0x02;                 // PF1
constexpr std::uint8_t kButton = 0x10;              // PF4
constexpr Picos kPhase = picosFromSeconds(0.75);    // 20,000,000 counts at 80 MHz
constexpr Picos kSlack = picosFromMillis(1);        // register accesses between the delays
constexpr Picos kLook = picosFromMillis(10);        // between two looks at the receive object
constexpr std::uint32_t kSelectId = 0x1F028000;

struct HandOver {
  Picos when;
  bool framePending;           // message object 1 still held unread data
  bool interruptsDisabled;     // NVIC lines 0-63 were all disabled
};

class HopperTest : public ::testing::Test {
 protected:
  HopperTest() : HopperTest(std::vector<std::uint8_t>{}) {}
  // `image` is loaded at 0x1000 before power-on (hopper's own image words).
  explicit HopperTest(const std::vector<std::uint8_t>& image) : bus(board.chip().timeline(), 125000) {
    bus.attach(board.chip().can0(), "hopper");
    board.flash(bench::Program{"hopper", [] { hopper_main(); }, {}});
    board.chip().flash().load(0x2C, {kUpdateEntry & 0xFF, (kUpdateEntry >> 8) & 0xFF, 0, 0});
    if (!image.empty()) {
      board.chip().flash().load(0x1000, image);
    }
    board.chip().code().bindEntry(kUpdateEntry, "update entry", [this] {
      bool disabled = true;
      for (unsigned irq = 0; irq < 64; ++irq) {
        disabled = disabled && !board.chip().scs().enabled(irq);
      }
      handOvers.push_back({board.now(), board.chip().can0().object(1).newData(), disabled});
      if (entryReturns) {
        return;
      }
      for (;;) {
        HwDelayLoop(0);  // the boot loader never returns
      }
    });
    board.chip().gpio('F').onOutputChange([this](const bench::GpioPort::PinChange& c) {
      if (c.pins & kLed) {
        ledEdges.push_back({c.when, (c.levels & kLed) != 0});
      }
    });
    board.powerOn();
    board.runFor(picosFromMillis(10));  // clock, CAN and port F set up
  }

  void send(const CanFrame& frame) {
    bus.send(frame);
    board.runUntil([this] { return bus.idle(); }, picosFromMillis(5));
    sent.push_back(board.now());
  }
  void runUntilHandOver(Picos limit) {
    board.runUntil([this] { return !handOvers.empty(); }, limit);
  }
  // The first button test at or after `t`: an off phase ends there.
  std::optional<Picos> nextButtonTestAfter(Picos t) const {
    for (const auto& e : ledEdges) {
      if (!e.on && e.when + kPhase >= t) {
        return e.when + kPhase;
      }
    }
    return std::nullopt;
  }

  struct Edge {
    Picos when;
    bool on;
  };

  // Filled from the board's callbacks, so declared before it.
  std::vector<HandOver> handOvers;
  std::vector<Edge> ledEdges;
  std::vector<Picos> sent;
  bool entryReturns = false;  // the stand-in comes back, as no boot loader would
  bench::Board board;
  bench::CanBus bus;
};

TEST_F(HopperTest, BlinksThreeQuartersOfASecondOnAndOff) {
  board.runFor(picosFromSeconds(5));
  ASSERT_GE(ledEdges.size(), 6u);
  EXPECT_TRUE(ledEdges[0].on);
  for (std::size_t i = 1; i < ledEdges.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "edge " << i);
    EXPECT_NE(ledEdges[i].on, ledEdges[i - 1].on);
    const Picos gap = ledEdges[i].when - ledEdges[i - 1].when;
    EXPECT_GE(gap, kPhase);
    EXPECT_LE(gap, kPhase + kSlack);
  }
  EXPECT_EQ(board.chip().gpio('F').pinLevels() & 0x0C, 0) << "PF2 and PF3 stay low";
  EXPECT_TRUE(handOvers.empty());
}

TEST_F(HopperTest, ButtonHeldForABlinkCycleHandsOverWithInterruptsDisabled) {
  // Whatever was enabled before, JumpToBootLoader disables lines 0-63.
  board.chip().write(NVIC_EN0, 0xFFFFFFFF, 4);
  board.chip().write(NVIC_EN1, 0xFFFFFFFF, 4);
  board.runFor(picosFromSeconds(1.1));
  const Picos pressed = board.now();
  board.chip().gpio('F').driveInput(kButton, 0);
  runUntilHandOver(picosFromSeconds(1.5) + kSlack);
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_GE(handOvers[0].when, pressed);
  EXPECT_TRUE(handOvers[0].interruptsDisabled);
}

// A press anywhere in the blink cycle that is held for a whole cycle is seen.
class HopperButtonTest : public HopperTest, public ::testing::WithParamInterface<double> {};

TEST_P(HopperButtonTest, HeldForACycleAlwaysHandsOver) {
  board.runFor(picosFromSeconds(GetParam()));
  const Picos pressed = board.now();
  board.chip().gpio('F').driveInput(kButton, 0);
  runUntilHandOver(2 * kPhase + kSlack);
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_LE(handOvers[0].when - pressed, 2 * kPhase + kSlack);
}

INSTANTIATE_TEST_SUITE_P(PressTimes, HopperButtonTest, ::testing::Values(0.0, 0.3, 0.749, 0.751, 1.2, 1.499));

TEST_F(HopperTest, ShortPressBetweenButtonReadsIsNotSeen) {
  ASSERT_FALSE(ledEdges.empty());
  // Press and release within the on phase after the first edge.
  board.runUntil(ledEdges[0].when + picosFromMillis(100));
  board.chip().gpio('F').driveInput(kButton, 0);
  board.runFor(picosFromMillis(500));
  board.chip().gpio('F').releaseInput(kButton);
  board.runFor(picosFromSeconds(4));
  EXPECT_TRUE(handOvers.empty());
}

// The receive object is looked at every 10 ms, so a select hands over
// within one look wherever in the blink it falls, and a select for another
// node 15 ms later does not overwrite it first.
class HopperSelectTimeTest : public HopperTest, public ::testing::WithParamInterface<double> {};

TEST_P(HopperSelectTimeTest, SelectHandsOverWithinTenMillisecondsBeforeTheNextSelect) {
  board.runFor(picosFromSeconds(GetParam()));
  send(CanFrame::extendedId(kSelectId, {0x02}));
  board.runUntil([this] { return !handOvers.empty(); }, picosFromMillis(15));
  send(CanFrame::extendedId(kSelectId, {0x03}));  // for the node with code 3
  runUntilHandOver(2 * kPhase + kSlack);
  ASSERT_EQ(handOvers.size(), 1u) << "the select for code 2 was lost";
  EXPECT_GE(handOvers[0].when, sent[0]);
  EXPECT_LE(handOvers[0].when, sent[0] + kLook + kSlack);
  EXPECT_FALSE(handOvers[0].framePending) << "the frame was read before the hand-over";
}

INSTANTIATE_TEST_SUITE_P(SelectTimes, HopperSelectTimeTest,
                         ::testing::Values(0.0, 0.3, 0.745, 0.9, 1.495, 1.505, 2.2));

TEST_F(HopperTest, OtherSelectCodesAreConsumedAndALaterTwoStillHandsOver) {
  struct Step {
    CanFrame frame;
    bool handsOver;
  };
  const Step steps[] = {
      {CanFrame::extendedId(kSelectId, {0x01}), false},
      {CanFrame::extendedId(kSelectId, {0x03}), false},
      {CanFrame::extendedId(kSelectId, {0x00, 0x02}), false},
      {CanFrame::extendedId(kSelectId, {}), false},  // no select code at all
      {CanFrame::extendedId(kSelectId, {0x02, 0x55}), true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(describe(step.frame));
    send(step.frame);
    EXPECT_TRUE(board.chip().can0().object(1).newData()) << "object 1 took the frame";
    runUntilHandOver(2 * kPhase + kSlack);
    EXPECT_EQ(handOvers.size(), step.handsOver ? 1u : 0u);
    if (!step.handsOver) {
      EXPECT_FALSE(board.chip().can0().object(1).newData()) << "the frame was consumed";
    }
  }
}

// Should the update entry come back, main blinks on; a frame without data
// then finds the last select code still in the buffer and must not act on it.
TEST_F(HopperTest, FrameWithoutDataDoesNotReuseTheLastSelectCode) {
  entryReturns = true;
  send(CanFrame::extendedId(kSelectId, {0x02}));
  runUntilHandOver(2 * kPhase + kSlack);
  ASSERT_EQ(handOvers.size(), 1u);
  send(CanFrame::extendedId(kSelectId, {}));
  board.runFor(4 * kPhase);
  EXPECT_EQ(handOvers.size(), 1u);
  EXPECT_FALSE(board.chip().can0().object(1).newData());
  EXPECT_GT(ledEdges.back().when, handOvers[0].when) << "main went on blinking";
}

TEST_F(HopperTest, FramesWithOtherIdentifiersAndRemoteFramesNeverReachObjectOne) {
  const CanFrame frames[] = {
      CanFrame::standard(0x028, {0x02}),
      CanFrame::standard(0x7FF, {0x02}),
      CanFrame::extendedId(0x1F028001, {0x02}),
      CanFrame::extendedId(0x0F028000, {0x02}),
      CanFrame::extendedId(0x1F020000, {0x02}),
      // A remote frame with the select identifier is no select frame.
      CanFrame::remoteRequest(kSelectId, true, 1),
  };
  for (const CanFrame& frame : frames) {
    SCOPED_TRACE(describe(frame));
    send(frame);
    EXPECT_FALSE(board.chip().can0().object(1).newData());
  }
  board.runFor(4 * kPhase);
  EXPECT_TRUE(handOvers.empty());
}

// The off phase's last 10 ms have no look at the receive object: a select
// that comes in then is still pending when the button is read.
TEST_F(HopperTest, ButtonGoesFirstWhenAFrameIsPendingToo) {
  board.runFor(picosFromSeconds(0.9));  // inside an off phase
  const auto buttonTest = nextButtonTestAfter(board.now());
  ASSERT_TRUE(buttonTest.has_value());
  board.runUntil(*buttonTest - picosFromMillis(5));
  send(CanFrame::extendedId(kSelectId, {0x02}));
  board.chip().gpio('F').driveInput(kButton, 0);
  runUntilHandOver(2 * kPhase + kSlack);
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_TRUE(handOvers[0].framePending) << "the button path ran before the frame was read";
}

// The select code tag at word 159 of hopper's image: markers 0xFF05FF06,
// 0xFF07FF08, then the code in the low byte of a word whose upper 24 bits are
// 0. Without a well-formed tag the code is 2.
struct TagCase {
  const char* name;
  std::uint32_t words[3];
  std::uint8_t ignored;  // a first data byte that must not select the node
  std::uint8_t selects;  // the one that does
};

std::vector<std::uint8_t> ImageWithTag(const std::uint32_t (&tag)[3]) {
  std::vector<std::uint8_t> image(162 * 4, 0xFF);
  for (unsigned w = 0; w < 3; ++w) {
    for (unsigned b = 0; b < 4; ++b) {
      image[(159 + w) * 4 + b] = static_cast<std::uint8_t>(tag[w] >> (8 * b));
    }
  }
  return image;
}

class HopperSelectCodeTest : public HopperTest, public ::testing::WithParamInterface<TagCase> {
 protected:
  HopperSelectCodeTest() : HopperTest(ImageWithTag(GetParam().words)) {}
};

TEST_P(HopperSelectCodeTest, TheImageTagSetsTheCodeThatSelects) {
  send(CanFrame::extendedId(kSelectId, {GetParam().ignored}));
  runUntilHandOver(2 * kPhase + kSlack);
  EXPECT_TRUE(handOvers.empty()) << "first data byte " << int{GetParam().ignored} << " selected the node";
  send(CanFrame::extendedId(kSelectId, {GetParam().selects}));
  runUntilHandOver(2 * kPhase + kSlack);
  EXPECT_EQ(handOvers.size(), 1u) << "first data byte " << int{GetParam().selects} << " did not select it";
}

INSTANTIATE_TEST_SUITE_P(
    Tags, HopperSelectCodeTest,
    ::testing::Values(TagCase{"code5", {0xFF05FF06, 0xFF07FF08, 5}, 2, 5},
                      TagCase{"code0", {0xFF05FF06, 0xFF07FF08, 0}, 2, 0},
                      TagCase{"code255", {0xFF05FF06, 0xFF07FF08, 255}, 2, 255},
                      TagCase{"upperBitsSet", {0xFF05FF06, 0xFF07FF08, 0x105}, 5, 2},
                      TagCase{"codeWordErased", {0xFF05FF06, 0xFF07FF08, 0xFFFFFFFF}, 0xFF, 2},
                      TagCase{"secondMarkerMissing", {0xFF05FF06, 0xFFFFFFFF, 5}, 5, 2}),
    [](const ::testing::TestParamInfo<TagCase>& info) { return std::string(info.param.name); });

}  // namespace
