// The board runner: virtual time (delays, and every basic block of the
// program), interrupt delivery (at register accesses, in delays and at block
// boundaries while main spins on memory or computes), resets, transfers of
// control and faults for accesses the model does not cover.
#include <gtest/gtest.h>

#include <atomic>

#include "chip/scs.h"
#include "hw/hw_core.h"
#include "hw/hw_reg.h"
#include "inc/hw_nvic.h"
#include "runner/board.h"
#include "runner/processor.h"

namespace {

using bench::Board;
using bench::Picos;
using bench::picosFromMicros;
using bench::picosFromMillis;
using bench::Program;

constexpr unsigned kTestIrq = 7;  // an interrupt no peripheral drives here
// Exception numbers 0 to 15 belong to the core, so interrupt 7 is vector 23. The handler lists
// take the vector number, while the NVIC registers take bit 7.
constexpr unsigned kTestVector = 16 + kTestIrq;

volatile bool g_bFlag = false;
volatile std::uint32_t g_ui32HandlerRuns = 0;
volatile bool g_bInHandler = false;
volatile bool g_bNested = false;
volatile bool g_bRepend = false;
volatile bool g_bNeverSet = false;
// Overwritten by each handler run, so after several runs it holds the time of the last one.
Picos g_handlerTime = 0;
// Points into the current fixture, so it is valid only while that test runs.
Board* g_board = nullptr;

// Records one run. Entering while g_bInHandler is still set means that a second run began before
// the first ended, and g_bNested keeps that for the test to check. With g_bRepend set it asks for
// exactly one further run, as the request is cleared before the interrupt is pended again.
void FlagHandler() {
  if (g_bInHandler) g_bNested = true;
  g_bInHandler = true;
  g_handlerTime = g_board->now();
  ++g_ui32HandlerRuns;
  g_bFlag = true;
  if (g_bRepend) {
    // Pending itself from inside: the second run follows the first, never nests.
    g_bRepend = false;
    // Written while g_bInHandler is still true: if this access delivered the interrupt at once,
    // the inner run would be seen as nested.
    HWREG(NVIC_PEND0) = 1u << kTestIrq;
  }
  g_bInHandler = false;
}

class ProcessorTest : public ::testing::Test {
 protected:
  // The globals outlive the fixture, so what an earlier test left in the flags and the run count
  // must be cleared before a program starts.
  void SetUp() override {
    g_board = &board;
    g_bFlag = false;
    g_ui32HandlerRuns = 0;
    g_bNested = false;
    g_bRepend = false;
  }
  // Pends the test interrupt at a virtual time, as a peripheral would.
  void pendAt(Picos when) {
    // Offset 0x200 is the first NVIC set-pending register, written here as a 4-byte word with bit
    // 7 (0x80). Pending alone does not run the handler: the program must also enable the interrupt
    // through NVIC_EN0.
    board.chip().timeline().at(when, [this] { board.chip().scs().write(0x200, 1u << kTestIrq, 4); });
  }
  Board board;
};

TEST_F(ProcessorTest, DelayLoopTakesThreeCyclesACountAtTheResetClock) {
  Picos start = 0, end = 0;
  board.start(Program{"delay", [&] {
                        start = g_board->now();
                        HwDelayLoop(5333333);  // 16 MHz after reset
                        end = g_board->now();
                      }, {}});
  board.runFor(picosFromMillis(1100));
  // Returning from the program halts the board, so this shows that the delay finished and end was
  // set before the times are compared.
  ASSERT_EQ(board.halted(), "the program returned");
  // 15,999,999 cycles of 62,500 ps are 999,999,937,500 ps, just under 1 s, which the 1100 ms run
  // covers. The tolerance of 1e6 ps is 1 us, or 16 cycles.
  const Picos expected = 5333333ULL * 3 * 62500;  // 62.5 ns a cycle
  EXPECT_NEAR(static_cast<double>(end - start), static_cast<double>(expected), 1e6) << "delay of 5333333 counts";
}

TEST_F(ProcessorTest, SpinOnAFlagEndsWhenTheHandlerRunsAtItsTime) {
  Picos sawFlag = 0;
  pendAt(picosFromMillis(250));
  board.start(Program{"spin", [&] {
                        HWREG(NVIC_EN0) = 1u << kTestIrq;
                        while (!g_bFlag) {
                        }
                        sawFlag = g_board->now();
                        while (!g_bNeverSet) {
                        }
                      },
                      {{kTestVector, FlagHandler}}});
  board.runFor(picosFromMillis(500));
  EXPECT_EQ(g_ui32HandlerRuns, 1u);
  EXPECT_GE(g_handlerTime, picosFromMillis(250));
  EXPECT_LT(g_handlerTime, picosFromMillis(250) + picosFromMicros(5)) << "handler ran late";
  EXPECT_GE(sawFlag, g_handlerTime);
  EXPECT_EQ(board.now(), picosFromMillis(500)) << "a spinning program still lets time reach the run's end";
  EXPECT_FALSE(board.halted());
}

TEST_F(ProcessorTest, ComputationCostsItsBlocksAndTakesInterruptsBetweenThem) {
  // No register access in the loop: its time is its blocks', the same on
  // every run, and the interrupt due in the middle of it runs at its time.
  Picos before = 0, after = 0;
  std::uint64_t blocks = 0;
  volatile std::uint32_t handlerRunsSeen = 0;
  pendAt(picosFromMillis(2));
  board.start(Program{"compute", [&] {
                        HWREG(NVIC_EN0) = 1u << kTestIrq;
                        before = g_board->now();
                        const std::uint64_t startBlocks = g_board->blocksRun();
                        volatile std::uint64_t sum = 0;
                        for (std::uint32_t i = 0; i < 20000; ++i) sum = sum + i;
                        blocks = g_board->blocksRun() - startBlocks;
                        handlerRunsSeen = g_ui32HandlerRuns;
                        after = g_board->now();
                        for (;;) HwDelayLoop(100);
                      },
                      {{kTestVector, FlagHandler}}});
  board.runFor(picosFromMillis(20));
  ASSERT_GE(blocks, 40000u) << "the loop's test and body are a block each";
  const Picos perBlock = board.chip().cycles(bench::Processor::kBlockCycles);
  const Picos handler = board.chip().cycles(12 + 10);  // exception entry and exit
  EXPECT_GE(after - before, blocks * perBlock) << "the computation's time is its blocks'";
  EXPECT_LE(after - before, (blocks + 2) * perBlock + handler) << "only the handler adds to the blocks";
  EXPECT_EQ(handlerRunsSeen, 1u) << "the interrupt due during the computation was not taken in it";
  EXPECT_GE(g_handlerTime, picosFromMillis(2)) << "the event came early";
  EXPECT_LT(g_handlerTime, picosFromMillis(2) + picosFromMicros(5)) << "the handler ran late";
}

TEST_F(ProcessorTest, SpinningProgramSeesAFlagTheTestSetBetweenRuns) {
  volatile bool go = false;
  volatile bool passed = false;
  board.start(Program{"wait", [&] {
                        while (!go) {
                        }
                        passed = true;
                        for (;;) HwDelayLoop(100);
                      }, {}});
  board.runFor(picosFromMillis(5));
  ASSERT_FALSE(passed);
  // Changed while the board is paused, with no event or interrupt to announce it; the next run has
  // to let the loop read the flag again.
  go = true;
  board.runFor(picosFromMillis(5));
  EXPECT_TRUE(passed) << "the spin was not looked at again after the pause";
}

TEST_F(ProcessorTest, InterruptDuringDelayRunsAtItsTimeAndDelayStillLastsItsCount) {
  Picos end = 0;
  g_bRepend = true;
  pendAt(picosFromMillis(10));
  board.start(Program{"delay-irq", [&] {
                        HWREG(NVIC_EN0) = 1u << kTestIrq;
                        // The integer divisions give 533,333 counts, or 1,599,999 cycles: 62.5 ns
                        // short of 100 ms.
                        HwDelayLoop(16000000 / 3 / 10);  // 100 ms
                        end = g_board->now();
                      },
                      {{kTestVector, FlagHandler}}});
  board.runFor(picosFromMillis(200));
  EXPECT_EQ(g_ui32HandlerRuns, 2u) << "the handler pends itself once more; the second run follows the first";
  // With two runs this is the time of the second, so both must fall within the millisecond after
  // the event.
  EXPECT_GE(g_handlerTime, picosFromMillis(10));
  EXPECT_LT(g_handlerTime, picosFromMillis(11));
  EXPECT_FALSE(g_bNested) << "handlers never nest";
  // The delay alone ends just below 100 ms, so this bound also needs the time spent outside its
  // own count, and the next one keeps that under 1 ms.
  EXPECT_GT(end, picosFromMillis(100));
  EXPECT_LT(end, picosFromMillis(101));
}

TEST_F(ProcessorTest, MaskedInterruptWaitsForTheUnmask) {
  Picos unmasked = 0;
  board.start(Program{"mask", [&] {
                        HwIntMasterDisable();
                        HWREG(NVIC_EN0) = 1u << kTestIrq;
                        HWREG(NVIC_PEND0) = 1u << kTestIrq;
                        // 3000 cycles, 187.5 us, in which a wrongly delivered interrupt would show
                        // up.
                        HwDelayLoop(1000);
                        // An early handler run makes the program return, which halts the board and
                        // fails the last check of the test.
                        if (g_ui32HandlerRuns != 0) return;
                        unmasked = g_board->now();
                        HwIntMasterEnable();
                        // A pending interrupt that is disabled is not taken, so the count of 1
                        // requires delivery before this write takes effect.
                        HWREG(NVIC_DIS0) = 1u << kTestIrq;
                        for (;;) {
                          HwDelayLoop(100);
                        }
                      },
                      {{kTestVector, FlagHandler}}});
  board.runFor(picosFromMillis(5));
  EXPECT_EQ(g_ui32HandlerRuns, 1u);
  EXPECT_GE(g_handlerTime, unmasked);
  EXPECT_FALSE(board.halted()) << "the handler ran before the unmask";
}

TEST_F(ProcessorTest, RunUntilStopsWhenThePredicateHolds) {
  volatile std::uint32_t count = 0;
  board.start(Program{"count", [&] {
                        for (;;) {
                          // Plain-memory code costs no virtual time; the register-style access
                          // gives the board a point at which to act in each pass.
                          HWREG(0x20000000) = count + 1;
                          count = count + 1;
                        }
                      }, {}});
  EXPECT_TRUE(board.runUntil([&] { return count >= 1000; }, picosFromMillis(100)));
  EXPECT_GE(count, 1000u);
  // Leaves room for a few passes between the predicate becoming true and the program stopping.
  EXPECT_LT(count, 1010u);
  const std::uint32_t at = count;
  // This predicate cannot hold, so the run ends at its 10 us limit and returns false.
  EXPECT_FALSE(board.runUntil([] { return false; }, picosFromMicros(10)));
  EXPECT_GT(count, at) << "the program goes on where it paused";
}

TEST_F(ProcessorTest, SystemResetRequestRestartsAtTheResetVector) {
  // Static, so the lambda needs no capture and the count survives the modelled reset. It is set to
  // 0 separately because a static keeps its value if the test is repeated in one process.
  static int starts;
  starts = 0;
  board.start(Program{"reset", [] {
                        ++starts;
                        HWREG(NVIC_VTABLE) = 0x400;
                        // Starts 1 and 2 request a reset and start 3 stays in the loop, which
                        // gives the expected count of 3.
                        if (starts < 3) {
                          // The core ignores a write to this register without the key in its upper
                          // half.
                          HWREG(NVIC_APINT) = NVIC_APINT_VECTKEY | NVIC_APINT_SYSRESETREQ;
                        }
                        for (;;) {
                          HwDelayLoop(1000);
                        }
                      }, {}});
  board.runFor(picosFromMillis(2));
  EXPECT_EQ(starts, 3);
  EXPECT_EQ(board.chip().scs().vtor(), 0x400u);
  board.powerOff();
  EXPECT_EQ(board.chip().scs().vtor(), 0u) << "power off resets the core's registers";
}

TEST_F(ProcessorTest, BranchAndCallReachBoundCodeAndSetTheStackPointer) {
  static bool called, branched;
  called = branched = false;
  // The odd address carries the Thumb bit, as a reset vector does; the code itself would lie at
  // 0x1A40.
  board.chip().code().bindEntry(0x1A41, "app entry", [] {
    branched = true;
    for (;;) HwDelayLoop(10);
  });
  board.chip().code().bindEntry(0x0201, "service", [] { called = true; });
  board.start(Program{"transfer", [] {
                        // The call has to return for the two steps after it to run, whereas the
                        // entry reached by the branch loops and does not come back.
                        HwCallAddress(0x0201);
                        HwSetStackPointer(0x20008000);
                        HwBranchAddress(0x1A41);
                      }, {}});
  board.runFor(picosFromMillis(1));
  EXPECT_TRUE(called);
  EXPECT_TRUE(branched);
  EXPECT_EQ(board.stackPointer(), 0x20008000u);
}

TEST_F(ProcessorTest, UnmodelledAccessFailsTheRunNamingTheAddress) {
  board.start(Program{"bad", [] { HWREG(0x40001234) = 1; }, {}});
  try {
    board.runFor(picosFromMillis(1));
    FAIL() << "no fault reported";
  } catch (const bench::ModelFault& f) {
    EXPECT_NE(std::string(f.what()).find("0x40001234"), std::string::npos) << f.what();
  }
  // The fault is thrown out of runFor to the test and also leaves the board halted.
  ASSERT_TRUE(board.halted());
}

TEST_F(ProcessorTest, UnboundInterruptVectorIsAFaultNotACrash) {
  // The handler list is empty, so vector 23 has nothing bound when the interrupt is taken.
  board.start(Program{"novector", [] {
                        HWREG(NVIC_EN0) = 1u << kTestIrq;
                        HWREG(NVIC_PEND0) = 1u << kTestIrq;
                        for (;;) HwDelayLoop(10);
                      }, {}});
  EXPECT_THROW(board.runFor(picosFromMillis(1)), bench::ModelFault);
}

TEST_F(ProcessorTest, PowerCycleRunsTheProgramAgainFromReset) {
  static int starts;
  starts = 0;
  board.start(Program{"again", [] {
                        ++starts;
                        for (;;) HwDelayLoop(100);
                      }, {}});
  board.runFor(picosFromMillis(1));
  board.powerOff();
  // There is no second start call: the board keeps the program through the power cycle and runs it
  // from the beginning, so starts reaches 2.
  board.powerOn();
  board.runFor(picosFromMillis(1));
  EXPECT_EQ(starts, 2);
}

}  // namespace
