// Producer interrupts at the worst moment for the main loop: between the
// two steps of a get that release a slot, and between the read and the
// write of a flag-word clear.
//
// Method. On the host a handler can only start at a register access or a
// delay, and neither step pair contains one, so the tests make such a
// moment: a hardware data watchpoint (DataWatch) stops the program's thread
// right after the instruction that writes the queue's `full` (get, step 3)
// or that reads the flag word. There, still between the two steps, the test
// starts the producer's request (a frame on the bus, a character on the
// line) and holds the processor in place with the seam's delay for as long
// as the request takes to become an interrupt. The model takes that
// interrupt inside the delay unless the firmware has masked it, exactly as
// the chip would take an interrupt arriving at that instruction. Without
// the masking, a full queue turns empty (255 bytes lost) and a flag bit
// set by the handler is written away.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge_bench.h"
#include "data_watch.h"
#include "driverlib/interrupt.h"
#include "hw/hw_core.h"
#include "runner/processor.h"
#include "twinpipe_bus.h"
#include "twinpipe_serial.h"

namespace twinpipe_test {
namespace {

using bench::Picos;
using bench::picosFromMicros;
using bench::picosFromMillis;

// Which context touched the watched data: handlers run through these.
volatile bool g_bInHandler = false;

void WrappedUart0Handler() {
  g_bInHandler = true;
  UART0IntHandler();
  g_bInHandler = false;
}

void WrappedCan0Handler() {
  g_bInHandler = true;
  CAN0IntHandler();
  g_bInHandler = false;
}

HandlerTable WrappedHandlers() { return {{INT_UART0, WrappedUart0Handler}, {INT_CAN0, WrappedCan0Handler}}; }

// Holds the program's processor where it is for a span of virtual time,
// taking whatever interrupts it may take meanwhile.
void HoldProcessor(bench::Tm4c123& chip, Picos span) {
  const std::uint64_t cycles = span * chip.systemClockHz() / bench::kPicosPerSecond;
  HwDelayLoop(static_cast<std::uint32_t>(cycles / 3));
}

// Arms a watch on the program's thread: the predicate runs there at the
// program's next register access.
std::unique_ptr<DataWatch> ArmOnProgramThread(BridgeBench& bench, const volatile void* address, unsigned length,
                                              DataWatch::Access access, std::function<void()> onHit) {
  std::unique_ptr<DataWatch> watch;
  const bool armed = bench.runUntil(
      [&] {
        if (bench::Processor::current() == nullptr) {
          return false;  // the first check runs on the test's thread
        }
        watch = std::make_unique<DataWatch>(address, length, access, onHit);
        return true;
      },
      picosFromMillis(1));
  if (!armed) {
    throw std::runtime_error("the program made no register access to arm the watch at");
  }
  return watch;
}

class Race : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!DataWatch::Available(&why)) {
      GTEST_SKIP() << "hardware data watchpoints are not available here: " << why;
    }
  }
};

// ---- A get that empties a full queue, with a put forced into it ----

struct GetRaceCase {
  std::string name;
  circular_buf_t* queue;
  // Starts the queue's producer on one byte, from inside the window.
  std::function<void(BridgeBench&, std::uint8_t)> startProducer;
  Picos producerTime;  // until its interrupt is due
  std::function<std::vector<std::uint8_t>(BridgeBench&)> output;
  std::uint32_t overflowBit;
};

void PrintTo(const GetRaceCase& c, std::ostream* os) { *os << c.name; }

std::vector<GetRaceCase> GetRaceCases() {
  return {
      {"CanToUartQueue", &g_sCANBuffer,
       [](BridgeBench& b, std::uint8_t x) { b.bus().send(bench::CanFrame::standard(TWINPIPE_CAN_ID, {x})); },
       picosFromMicros(200), [](BridgeBench& b) { return b.uartOutput(); }, ERR_FLAG_CAN_OVERFLOW},
      {"UartToCanQueue", &g_sUARTBuffer,
       [](BridgeBench& b, std::uint8_t x) { b.uart().sendToChip({x}, b.now()); },
       // one character, then the receive time-out
       picosFromMicros(500), [](BridgeBench& b) { return b.canOutput(); }, ERR_FLAG_UART_OVERFLOW},
  };
}

class GetRace : public Race, public testing::WithParamInterface<GetRaceCase> {};

TEST_P(GetRace, PutInsideTheReleaseStepsLosesAndRepeatsNothing) {
  const GetRaceCase& c = GetParam();
  BridgeBench bench(twinpipe_main, WrappedHandlers());
  const std::vector<std::uint8_t> stored = Pattern(256, 11);
  const std::uint8_t late = 0xC7;

  unsigned char lastFull = 0;
  bool windowSeen = false;
  // Every write of `full` by the program stops here. Only get writes it in
  // the main context; a change from 1 to 0 there is step 3 of a get that
  // empties a full slot, and step 4 has not run yet.
  auto onWrite = [&] {
    const unsigned char full = c.queue->full;
    const bool window = !g_bInHandler && lastFull == 1 && full == 0;
    lastFull = full;
    if (window && !windowSeen) {
      windowSeen = true;
      c.startProducer(bench, late);
      HoldProcessor(bench.board().chip(), c.producerTime);
      lastFull = c.queue->full;
    }
  };
  std::unique_ptr<DataWatch> watch =
      ArmOnProgramThread(bench, &c.queue->full, 1, DataWatch::Access::Write, onWrite);

  FillQueue(*c.queue, stored);
  lastFull = c.queue->full;
  ASSERT_EQ(lastFull, 1);

  std::vector<std::uint8_t> want = stored;
  want.push_back(late);
  bench.runUntil([&] { return windowSeen && c.output(bench).size() >= want.size(); },
                 picosFromMillis(60));
  watch.reset();
  bench.runFor(picosFromMillis(2));

  ASSERT_TRUE(windowSeen) << "the main loop never emptied a slot of the full queue";
  const std::vector<std::uint8_t> out = c.output(bench);
  EXPECT_EQ(out, want) << FirstDifference(out, want);
  EXPECT_EQ(g_ui32ErrFlag & c.overflowBit, 0u) << "the late byte had a free slot " << std::hex << g_ui32ErrFlag;
}

INSTANTIATE_TEST_SUITE_P(Race, GetRace, testing::ValuesIn(GetRaceCases()),
                         [](const testing::TestParamInfo<GetRaceCase>& info) { return info.param.name; });

// ---- A flag-word clear with a handler setting a bit inside it ----

struct ClearRun {
  unsigned readsThroughLastWrite = 0;  // main-loop reads of the word until the clear is done
  bool held = false;
  std::uint32_t flags = 0;
};

// The bridge with its UART-to-CAN direction stalled (nobody acknowledges
// its frame) and that queue full, so one character on the line makes
// UART0IntHandler set bit 31. The flag word then gets all eight status
// bits, and the main loop's next CANErrorHandler clears them. At the
// `holdAtRead`th read of the flag word by the main loop (0: none), a
// character is put on the line and the processor is held until its
// time-out interrupt is due.
ClearRun RunClear(unsigned holdAtRead) {
  BridgeBench bench(twinpipe_main, WrappedHandlers());
  bench.bus().setPeerAcknowledges(false);
  bench.sendToBridge(Pattern(8, 12));
  // Error passive: from here on ack errors change no status bit.
  if (!bench.runUntil([&] { return bench.can().transmitErrorCount() >= 128; }, picosFromMillis(20))) {
    throw std::runtime_error("the bridge's frame never went error passive");
  }
  bench.runFor(picosFromMillis(1));
  if ((g_ui32ErrFlag & 0xFF) != 0 || !QueueContents(g_sUARTBuffer).empty()) {
    throw std::runtime_error("the bridge is not settled for the clear");
  }

  ClearRun run;
  std::uint32_t lastSeen = 0;
  unsigned reads = 0;
  auto onAccess = [&] {
    const std::uint32_t v = g_ui32ErrFlag;
    if (g_bInHandler || v != lastSeen) {
      // A handler's access, or the main loop's write: the word changed.
      if (!g_bInHandler && (v & 0xFF) == 0 && (lastSeen & 0xFF) != 0) {
        run.readsThroughLastWrite = reads;
      }
      lastSeen = v;
      return;
    }
    reads++;
    if (reads == holdAtRead) {
      run.held = true;
      bench.uart().sendToChip({0x3C}, bench.now());
      HoldProcessor(bench.board().chip(), picosFromMicros(500));
      lastSeen = g_ui32ErrFlag;
    }
  };
  std::unique_ptr<DataWatch> watch =
      ArmOnProgramThread(bench, &g_ui32ErrFlag, 4, DataWatch::Access::ReadWrite, onAccess);
  FillQueue(g_sUARTBuffer, Pattern(256, 13));
  g_ui32ErrFlag = 0xFF;
  lastSeen = 0xFF;

  bench.runUntil([&] { return run.readsThroughLastWrite != 0 && (holdAtRead == 0 || run.held); },
                 picosFromMillis(5));
  watch.reset();
  bench.runFor(picosFromMillis(1));
  run.flags = g_ui32ErrFlag;
  return run;
}

class ClearRace : public Race {};

TEST_F(ClearRace, BitSetByAHandlerDuringAnyReadOfTheClearSurvives) {
  const ClearRun probe = RunClear(0);
  ASSERT_GE(probe.readsThroughLastWrite, 6u) << "one read at least for each of the six conditions";
  EXPECT_EQ(probe.flags, 0u) << std::hex << probe.flags;

  for (unsigned n = 1; n <= probe.readsThroughLastWrite; n++) {
    SCOPED_TRACE(testing::Message() << "processor held after read " << n << " of "
                                    << probe.readsThroughLastWrite);
    const ClearRun run = RunClear(n);
    ASSERT_TRUE(run.held);
    EXPECT_EQ(run.flags, ERR_FLAG_UART_OVERFLOW)
        << "the overflow bit UART0IntHandler set is gone, or a status bit is left: 0x" << std::hex << run.flags;
  }
}

}  // namespace
}  // namespace twinpipe_test
