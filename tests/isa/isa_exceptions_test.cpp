// Exception entry and return on the instruction-level board: SVC, the
// extended frame after floating-point code, interrupts held back by PRIMASK
// and BASEPRI, a higher priority preempting a handler, WFI; code in flash
// rewritten while it runs; and where a run ends.
#include <gtest/gtest.h>

#include "isa/engine_pages.h"
#include "isa_bench.h"

namespace {

using bench::picosFromMillis;
using isatest::tinyProgram;

TEST(IsaExceptionTest, SvcEntersItsHandlerAndReturnsToThreadMode) {
  // svc #0; movs r6, #0x66; b .   handler at 0x140: movs r7, #0x77; bx lr
  bench::IsaBoard board;
  board.loadBytes(tinyProgram({0xDF00, 0x2666, 0xE7FE}, {{11, 0x140}}, {{0x140, {0x2777, 0x4770}}}), 0);
  board.powerOn();
  board.runFor(picosFromMillis(1));
  EXPECT_EQ(board.coreRegister(7), 0x77u) << "the handler ran";
  EXPECT_EQ(board.coreRegister(6), 0x66u) << "main went on after the svc";
  EXPECT_EQ(board.stats().pc, 0x104u);
  EXPECT_EQ(board.coreRegister(16) & 0x1FFu, 0u) << "back in thread mode";
  EXPECT_EQ(board.coreRegister(13), 0x20008000u) << "the frame was popped";
  EXPECT_EQ(board.exceptionsTaken(), 1u);
  EXPECT_EQ(board.stats().lowestSp, 0x20008000u - 32) << "the frame's eight words";
}

TEST(IsaExceptionTest, AnExceptionAfterFloatingPointCodeSavesTheFpRegisters) {
  // Main grants the FPU, puts 1.0 in s0 and calls svc; the handler puts 2.0
  // in s0. The extended frame brings 1.0 back for main.
  bench::IsaBoard board;
  board.loadBytes(tinyProgram({0x481F, 0x4920, 0x6001, 0xF3BF, 0x8F6F, 0xEEB7, 0x0A00, 0xDF00, 0xEE10, 0x2A10,
                               0xE7FE},
                              {{11, 0x140}},
                              {{0x140, {0xEEB0, 0x0A00, 0x4770}}, {0x180, {0xED88, 0xE000, 0x0000, 0x00F0}}}),
                  0);
  board.powerOn();
  board.runFor(picosFromMillis(1));
  EXPECT_EQ(board.coreRegister(2), 0x3F800000u) << "s0 as main left it";
  EXPECT_EQ(board.stats().lowestSp, 0x20008000u - 0x68) << "the 26-word frame";
  EXPECT_EQ(board.coreRegister(13), 0x20008000u);
}

TEST(IsaExceptionTest, AnInterruptPendingUnderPrimaskIsTakenRightAfterCpsie) {
  // cpsid i; enable and pend IRQ 0 (NVIC_EN0, NVIC_PEND0); movs r5, #1;
  // cpsie i; movs r5, #2; b .   The handler copies r5 to r6.
  bench::IsaBoard board;
  board.loadBytes(tinyProgram({0x481F, 0x4A20, 0x2101, 0xB672, 0x6001, 0x6011, 0x2501, 0xB662, 0x2502, 0xE7FE},
                              {{16, 0x140}},
                              {{0x140, {0x462E, 0x4770}}, {0x180, {0xE100, 0xE000, 0xE200, 0xE000}}}),
                  0);
  board.powerOn();
  board.runFor(picosFromMillis(1));
  EXPECT_EQ(board.exceptionsTaken(), 1u);
  EXPECT_EQ(board.coreRegister(6), 1u) << "taken after cpsie, before the next instruction";
  EXPECT_EQ(board.coreRegister(5), 2u);
  EXPECT_EQ(board.stats().pc, 0x112u);
}

TEST(IsaExceptionTest, BasepriHoldsBackLowPriorityAndAHigherOnePreemptsAHandler) {
  // IRQ 0 at priority 0x60, IRQ 1 at 0x20. Main sets BASEPRI 0x40, pends
  // IRQ 0 (held back), logs 9 into r4, clears BASEPRI: IRQ 0 logs 1, pends
  // IRQ 1, which preempts it and logs 2; IRQ 0 then logs 3. (Each pending
  // write is followed by dsb; isb, as the chip needs to take it at once.)
  const std::vector<std::uint16_t> main = {
      0x480D, 0x2103, 0x6001, 0x480D, 0xF242, 0x0160, 0x6001, 0x2240, 0xF382, 0x8811, 0x2400, 0x480A,
      0x2101, 0x6001, 0xF3BF, 0x8F4F, 0xF3BF, 0x8F6F, 0x0124, 0x3409, 0x2200, 0xF382, 0x8811, 0xF3BF,
      0x8F6F, 0x2601, 0xE7FE, 0x0000, 0xE100, 0xE000, 0xE400, 0xE000, 0xE200, 0xE000};
  const std::vector<std::uint16_t> irq0 = {0x0124, 0x3401, 0x4804, 0x2102, 0x6001, 0xF3BF, 0x8F4F,
                                           0xF3BF, 0x8F6F, 0x0124, 0x3403, 0x4770, 0xE200, 0xE000};
  const std::vector<std::uint16_t> irq1 = {0x0124, 0x3402, 0x4770};
  bench::IsaBoard board;
  board.loadBytes(tinyProgram(main, {{16, 0x160}, {17, 0x1A0}}, {{0x160, irq0}, {0x1A0, irq1}}), 0);
  board.powerOn();
  board.runFor(picosFromMillis(1));
  EXPECT_EQ(board.coreRegister(4), 0x9123u) << std::hex << board.coreRegister(4);
  EXPECT_EQ(board.coreRegister(6), 1u);
  EXPECT_EQ(board.exceptionsTaken(), 2u);
  EXPECT_EQ(board.coreRegister(13), 0x20008000u) << "both frames popped";
  EXPECT_EQ(board.stats().lowestSp, 0x20008000u - 64) << "two nested frames";
}

TEST(IsaExceptionTest, WfiWithNothingPendingSleepsUntilTheEndOfTheRun) {
  // wfi; b back to the wfi
  bench::IsaBoard board;
  board.loadBytes(tinyProgram({0xBF30, 0xE7FD}), 0);
  board.powerOn();
  board.runFor(bench::picosFromSeconds(2));
  EXPECT_EQ(board.now(), bench::picosFromSeconds(2));
  EXPECT_LT(board.stats().instructions, 10u) << "a sleeping core runs nothing";
}

TEST(IsaMemoryTest, CodeRewrittenInSramRunsInItsNewForm) {
  // Stores "movs r7, #1; bx lr" at 0x20000000 and calls it, then stores
  // "movs r7, #2; bx lr" over it and calls it again: the engine must drop
  // what it translated from the old bytes, with its own page-lock
  // bookkeeping and with the bench's stand-in for it alike.
  const std::vector<std::uint16_t> main = {
      0x4806, 0x4907, 0x6001, 0x3001, 0x4780, 0x463D, 0x4905, 0x3801, 0x6001, 0x3001, 0x4780, 0x463E,
      0xE7FE, 0x0000, 0x0000, 0x2000, 0x2701, 0x4770, 0x2702, 0x4770};
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "the bench's stand-in" : "the engine's own page locks");
    bench::setSkipEnginePageLocks(skip);
    bench::IsaBoard board;
    board.loadBytes(tinyProgram(main), 0);
    board.powerOn();
    board.runFor(picosFromMillis(1));
    EXPECT_EQ(board.coreRegister(5), 1u) << "the routine as first stored";
    EXPECT_EQ(board.coreRegister(6), 2u) << "the routine as stored again";
    EXPECT_EQ(board.stats().pc, 0x118u);
  }
  bench::setSkipEnginePageLocks(true);
}

TEST(IsaMemoryTest, CostOfCodeRewrittenInSramFollowsItsNewForm) {
  // Stores a routine of six bytes at 0x20000000 and calls it, stores the
  // other routine of six bytes over it and calls that, then sleeps (wfi):
  // A is "movs r7, #1; movs r6, #1; bx lr", B is "movw r7, #2; bx lr". Same
  // start, same size, one instruction less: the bench must count what runs
  // now, in either order, not what it found there first.
  const std::vector<std::uint16_t> main = {0xF04F, 0x5000, 0x4907, 0xF244, 0x7270, 0x6001, 0x8082, 0x1C43, 0x4798,
                                           0x4905, 0xF244, 0x7270, 0x6001, 0x8082, 0x4798, 0xBF30, 0xE7FE, 0x0000};
  const std::vector<std::uint16_t> routineA = {0x2701, 0x2601};  // the word stored; then the bx lr halfword
  const std::vector<std::uint16_t> routineB = {0xF240, 0x0702};
  struct Order {
    const char* name;
    std::vector<std::uint16_t> first, second;
  };
  const Order orders[] = {{"A then B", routineA, routineB}, {"B then A", routineB, routineA}};
  for (const bool fastForward : {true, false}) {
    for (const Order& order : orders) {
      SCOPED_TRACE(std::string(order.name) + (fastForward ? ", fast-forward" : ", no fast-forward"));
      std::vector<std::uint16_t> code = main;
      code.insert(code.end(), order.first.begin(), order.first.end());
      code.insert(code.end(), order.second.begin(), order.second.end());
      bench::IsaBoard board;
      board.setFastForward(fastForward);
      board.loadBytes(tinyProgram(code), 0);
      board.powerOn();
      board.runFor(picosFromMillis(1));
      EXPECT_EQ(board.coreRegister(7), order.second == routineA ? 1u : 2u) << "the routine as stored again ran";
      EXPECT_EQ(board.stats().pc, 0x120u) << "asleep after the wfi";
      // Thirteen of the main code, three of A and two of B.
      EXPECT_EQ(board.stats().instructions, 18u);
    }
  }
}

TEST(IsaMemoryTest, CodeTheFlashControllerRewritesRunsInItsNewForm) {
  // Calls the routine at 0x400 (movs r7, #1; bx lr), erases its page and
  // programs "movs r7, #2; bx lr" through FMA/FMD/FMC, then calls it again:
  // the engine must drop what it translated from the old bytes.
  const std::vector<std::uint16_t> main = {
      0xF240, 0x4401, 0x47A0, 0x463D, 0x4809, 0x2101, 0x0289, 0x6001, 0x4A08, 0x6082, 0x6883, 0x2B00,
      0xD1FC, 0x4A07, 0x6042, 0x4A07, 0x6082, 0x6883, 0x2B00, 0xD1FC, 0x47A0, 0x463E, 0xE7FE, 0x0000,
      0xD000, 0x400F, 0x0002, 0xA442, 0x2702, 0x4770, 0x0001, 0xA442};
  bench::IsaBoard board;
  board.loadBytes(tinyProgram(main, {}, {{0x400, {0x2701, 0x4770}}}), 0);
  board.powerOn();
  board.runFor(picosFromMillis(100));
  EXPECT_EQ(board.coreRegister(5), 1u) << "the routine as loaded";
  EXPECT_EQ(board.coreRegister(6), 2u) << "the routine as rewritten";
  EXPECT_EQ(board.chip().flash().word(0x400), 0x47702702u);
  EXPECT_EQ(board.stats().pc, 0x12Cu);
}

TEST(IsaRunTest, YieldSoonFromAnEventEndsTheRunThereAndRunsStopAtTheirEnd) {
  bench::IsaBoard board;
  board.loadElf(isatest::image("pulsar.elf"));
  board.powerOn();
  board.runFor(picosFromMillis(2));
  const bench::Picos t0 = board.now();
  board.chip().timeline().at(t0 + picosFromMillis(5), [&board] { board.yieldSoon(); });
  board.runUntil(t0 + bench::picosFromSeconds(1));
  EXPECT_GE(board.now(), t0 + picosFromMillis(5));
  EXPECT_LT(board.now(), t0 + picosFromMillis(5) + bench::picosFromMicros(2)) << "within a block of the event";

  // A plain run ends at its time, within one block's cycles.
  for (bench::Picos span : {picosFromMillis(3), bench::picosFromMicros(777), bench::picosFromSeconds(1.5)}) {
    const bench::Picos until = board.now() + span;
    board.runUntil(until);
    EXPECT_GE(board.now(), until);
    EXPECT_LT(board.now(), until + bench::picosFromMicros(2));
  }
}

}  // namespace
