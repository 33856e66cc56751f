// Skipping idle loops changes nothing a user sees: the same console bytes at
// the same times, the same bus trace, the same flash and instruction count
// as running every instruction; and a run repeated gives the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "chip/scs.h"
#include "chip/uart.h"
#include "isa_bench.h"
#include "protocol/can_update.h"

namespace {

using bench::CanFrame;
using bench::Picos;
using bench::picosFromMillis;
using bench::picosFromSeconds;
using isatest::IsaBench;
using isatest::RunResult;

using Scenario = void (*)(IsaBench&);

// pulsar: one SimpleDelay (SysCtlDelay) a second, frames and console lines.
void pulsarScenario(IsaBench& b) {
  b.start({"pulsar.elf"});
  b.board.runFor(picosFromSeconds(3.2));
}

// hearken: main spins on a flag in SRAM between the frames its handler takes.
void hearkenScenario(IsaBench& b) {
  b.start({"hearken.elf"});
  for (unsigned k = 0; k < 4; ++k) {
    b.bus.sendAt(picosFromMillis(20 + 170 * k), CanFrame::standard(1, {static_cast<std::uint8_t>(k), 0, 0, 0}));
  }
  b.board.runFor(picosFromSeconds(1));
}

// The node: hopper's blink delays, the hand-over, then the updater's CAN
// poll between a ping and a download the test sends.
void nodeScenario(IsaBench& b) {
  b.start({"flashgate.elf", "hopper.elf"});
  b.bus.sendAt(picosFromMillis(30), CanFrame::extendedId(0x1F028000, {0x02}));
  b.bus.sendAt(picosFromMillis(2000), CanFrame::extendedId(UPDATE_MSG_PING));
  b.bus.sendAt(picosFromMillis(2100),
               CanFrame::extendedId(UPDATE_MSG_DOWNLOAD, {0x00, 0x10, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}));
  b.board.runFor(picosFromSeconds(2.3));
}

// relaybox: its main loop polls the receive state its UART interrupt sets,
// between two select packets from the PC.
void relayScenario(IsaBench& b) {
  b.start({"relaybox.elf"});
  const std::vector<std::uint8_t> select = {0x08, 0xC9, 0x26, 0x1F, 0x02, 0x80, 0x00, 0x02};
  b.board.chip().uart0().sendToChip(select, picosFromMillis(50));
  b.board.chip().uart0().sendToChip(select, picosFromMillis(400));
  b.board.runFor(picosFromMillis(600));
}

RunResult run(Scenario scenario, bool fastForward) {
  IsaBench b;
  b.board.setFastForward(fastForward);
  scenario(b);
  return resultOf(b);
}

void expectSame(const RunResult& a, const RunResult& b) {
  EXPECT_EQ(a.console, b.console) << "console bytes and their times";
  EXPECT_EQ(a.trace, b.trace);
  EXPECT_TRUE(a.flash == b.flash) << "flash contents";
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_EQ(a.pc, b.pc);
  EXPECT_EQ(a.now, b.now);
}

struct Case {
  const char* name;
  Scenario scenario;
  std::size_t minFrames;
};

const Case kCases[] = {
    {"pulsar delay loop", pulsarScenario, 3},
    {"hearken memory spin", hearkenScenario, 4},
    {"node updater poll", nodeScenario, 3},
    {"relaybox receive poll", relayScenario, 2},
};

TEST(IsaFastForwardTest, SkippingIdleLoopsGivesWhatRunningEveryInstructionGives) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult fast = run(c.scenario, true);
    const RunResult slow = run(c.scenario, false);
    // The scenario did something worth comparing.
    EXPECT_GE(std::count(fast.trace.begin(), fast.trace.end(), '\n'), static_cast<long>(c.minFrames)) << fast.trace;
    expectSame(fast, slow);
    EXPECT_GT(fast.skipped, fast.instructions / 2) << "the idle loops were skipped, not run";
    EXPECT_EQ(slow.skipped, 0u);
  }
}

TEST(IsaFastForwardTest, TheSameScenarioGivesTheSameBytesEveryRun) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expectSame(run(c.scenario, true), run(c.scenario, true));
  }
}

// A tiny program run in 300 spans of 10 us + 37 ns each, whose ends fall at
// every remainder of a loop's pass: after each span, its instruction and
// cycle counts, pc and register `reg`.
struct Stops {
  std::vector<std::vector<std::uint64_t>> after;
  std::uint64_t skipped = 0;
};

Stops runInSpans(const std::vector<std::uint16_t>& code,
                 const std::map<std::uint32_t, std::vector<std::uint16_t>>& more, unsigned reg, bool fastForward) {
  bench::IsaBoard board;
  board.setFastForward(fastForward);
  board.loadBytes(isatest::tinyProgram(code, {}, more), 0);
  board.powerOn();
  Stops stops;
  for (unsigned i = 0; i < 300; ++i) {
    board.runFor(bench::picosFromNanos(10000 + 37 * i));
    const auto s = board.stats();
    stops.after.push_back({s.instructions, s.cycles, s.pc, board.coreRegister(reg)});
  }
  EXPECT_FALSE(board.halted()) << *board.halted();
  stops.skipped = board.skippedInstructions();
  return stops;
}

// Skipping passes leaves the board after every span where running them does.
void expectSameStops(const Stops& fast, const Stops& slow) {
  ASSERT_EQ(fast.after.size(), slow.after.size());
  for (std::size_t i = 0; i < slow.after.size(); ++i) {
    ASSERT_EQ(fast.after[i], slow.after[i]) << "instructions, cycles, pc and the loop's register after span " << i;
  }
}

// A delay loop (subs r0, #1; bne) called with 20,000 passes, whole in one
// block or split over two by the 1 KB page end.
TEST(IsaFastForwardTest, ASkippedDelayLoopStopsWhereItsPassesStopAtEverySliceEnd) {
  struct Case {
    const char* what;
    std::uint32_t delay;  // the subs
  };
  const Case cases[] = {{"whole in one block", 0x200}, {"split by the page end", 0x3FE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    //   ldr r0, =20000; ldr r1, =delay | 1; blx r1; b .
    const std::vector<std::uint16_t> code = {0x481F, 0x4920, 0x4788, 0xE7FE};
    const std::map<std::uint32_t, std::vector<std::uint16_t>> more = {
        {0x180, {0x4E20, 0x0000, static_cast<std::uint16_t>(c.delay | 1u), 0x0000}},
        {c.delay, {0x3801, 0xD1FD, 0x4770}}};
    const Stops fast = runInSpans(code, more, 0, true);
    const Stops slow = runInSpans(code, more, 0, false);
    EXPECT_GT(fast.skipped, 30000u) << "the delay loop was skipped, not run";
    EXPECT_EQ(fast.after.back()[2], isatest::kTinyCode + 6) << "the loop ended and returned";
    expectSameStops(fast, slow);
  }
}

// A loop of two blocks re-reading a word of SRAM nothing writes (ldr; b;
// cmp; beq back: seven cycles a pass).
TEST(IsaFastForwardTest, ASkippedLoopStopsWhereItsPassesStopAtEverySliceEnd) {
  //   ldr r0, =0x20001000; 1: ldr r1, [r0]; b 2f; 2: cmp r1, #0; beq 1b; b .
  const std::vector<std::uint16_t> code = {0x481F, 0x6801, 0xE7FF, 0x2900, 0xD0FB, 0xE7FE};
  const std::map<std::uint32_t, std::vector<std::uint16_t>> more = {{0x180, {0x1000, 0x2000}}};
  const Stops fast = runInSpans(code, more, 1, true);
  const Stops slow = runInSpans(code, more, 1, false);
  EXPECT_GT(fast.skipped, fast.after.back()[0] / 2) << "the loop was skipped, not run";
  expectSameStops(fast, slow);
}

// How long a board certainly stays quiet, as the fleet's scheduler asks it
// between runs: inside a delay count, never past the store that follows it
// (but most of the way there); in `b .` with no event to come, for good.
TEST(IsaQuietTest, ADelayCountIsQuietUntilNoLaterThanTheStoreAfterIt) {
  // ldr r0, =1000; 1: subs r0, #1; bne 1b; ldr r1, =NVIC_EN0; movs r2, #1;
  // str r2, [r1]; b .
  const std::vector<std::uint16_t> main = {0x4803, 0x3801, 0xD1FD, 0x4903, 0x2201, 0x600A,
                                           0xE7FE, 0x0000, 0x03E8, 0x0000, 0xE100, 0xE000};
  bench::IsaBoard board;
  board.loadBytes(isatest::tinyProgram(main), 0);
  board.powerOn();
  board.runFor(bench::picosFromMicros(20));
  const Picos start = board.now();
  const Picos quiet = board.quietUntil();
  ASSERT_FALSE(board.chip().scs().enabled(0)) << "the delay ended too soon for the test";
  Picos stored = start;
  while (!board.chip().scs().enabled(0) && board.now() < start + picosFromMillis(1)) {
    board.runFor(bench::picosFromNanos(10));
    stored = board.now();
  }
  ASSERT_TRUE(board.chip().scs().enabled(0)) << "the store after the delay never came";
  EXPECT_LE(quiet, stored - bench::picosFromNanos(10)) << "quiet past the store";
  EXPECT_GT(quiet - start, (stored - start) / 2) << "the delay's quiet time was not seen";
  EXPECT_GT(board.quietUntil(), board.now() + picosFromSeconds(1)) << "b . with no event to come";
}

}  // namespace
