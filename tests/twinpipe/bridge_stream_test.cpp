// The whole bridge in virtual time: byte streams through it in both
// directions, start-up, and the pacing of its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bridge_bench.h"
#include "runner/processor.h"

namespace twinpipe_test {
namespace {

using bench::Picos;
using bench::picosFromMillis;

constexpr std::size_t kStream = 64 * 1024;

// The UART's own time for one character.
Picos CharTime(BridgeBench& bench) { return bench::kPicosPerSecond * 10 / bench.uart().baud() + 1; }

TEST(Bridge, UartStreamAtLineRateComesOutOnCanInOrder) {
  BridgeBench bench(twinpipe_main);
  const std::vector<std::uint8_t> stream = Pattern(kStream, 1);
  bench.sendToBridge(stream);
  const bool done = bench.runUntil([&] { return bench.bus().records().size() * 8 >= kStream; },
                                   CharTime(bench) * (kStream + 100));
  bench.runFor(picosFromMillis(2));

  const std::vector<std::uint8_t> out = bench.canOutput();
  EXPECT_TRUE(done);
  EXPECT_EQ(out, stream) << FirstDifference(out, stream);
  EXPECT_EQ(g_ui32ErrFlag & 0xFFFFFF00u, 0u) << std::hex << g_ui32ErrFlag;
  EXPECT_FALSE(bench.uart().receiveOverrun());
}

TEST(Bridge, CanStreamAtUartRateComesOutOfUartInOrder) {
  BridgeBench bench(twinpipe_main);
  const std::vector<std::uint8_t> stream = Pattern(kStream, 2);
  // One frame of 8 bytes every 8 characters' time: exactly what UART0 sends.
  FrameFeeder feeder(bench, stream, bench.now(), 8 * CharTime(bench));
  bench.runUntil([&] { return bench.uart().transmitted().size() >= kStream; },
                 CharTime(bench) * (kStream + 400));

  const std::vector<std::uint8_t> out = bench.uartOutput();
  EXPECT_EQ(out, stream) << FirstDifference(out, stream);
  EXPECT_EQ(g_ui32ErrFlag & 0xFFFFFF00u, 0u) << std::hex << g_ui32ErrFlag;
}

TEST(Bridge, CanStreamFasterThanUartLosesBytesButKeepsTheirOrder) {
  BridgeBench bench(twinpipe_main);
  const std::vector<std::uint8_t> stream = Pattern(kStream, 3);
  // Twice what UART0 can send.
  FrameFeeder feeder(bench, stream, bench.now(), 4 * CharTime(bench));
  bench.runUntil([&] { return feeder.done() && bench.bus().idle(); }, CharTime(bench) * kStream);
  bench.runFor(CharTime(bench) * 300);  // what the queue and the FIFO still hold

  const std::vector<std::uint8_t> out = bench.uartOutput();
  EXPECT_EQ(g_ui32ErrFlag & 0x40000000u, 0x40000000u) << std::hex << g_ui32ErrFlag;
  EXPECT_EQ(g_ui32ErrFlag & 0x100u, 0u) << "no frame is lost in object 2 " << std::hex << g_ui32ErrFlag;
  EXPECT_LT(out.size(), stream.size());
  // UART0 never rested: it sent for the whole time the frames came in.
  EXPECT_GT(out.size(), stream.size() / 2 - 100);
  EXPECT_TRUE(IsInOrderSubsequence(out, stream));
  // The bytes that fitted the queue came out whole at the start.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 256, stream.begin()));
}

TEST(Bridge, BothDirectionsAtOnceAtFullRate) {
  BridgeBench bench(twinpipe_main);
  const std::vector<std::uint8_t> up = Pattern(16 * 1024, 4);
  const std::vector<std::uint8_t> down = Pattern(16 * 1024, 5);
  bench.sendToBridge(up);
  FrameFeeder feeder(bench, down, bench.now(), 8 * CharTime(bench));
  bench.runUntil(
      [&] {
        return bench.uart().transmitted().size() >= down.size() &&
               bench.bus().records().size() >= (up.size() + down.size()) / 8;
      },
      CharTime(bench) * (up.size() + 400));

  const std::vector<std::uint8_t> toCan = bench.canOutput();
  const std::vector<std::uint8_t> toUart = bench.uartOutput();
  EXPECT_EQ(toCan, up) << FirstDifference(toCan, up);
  EXPECT_EQ(toUart, down) << FirstDifference(toUart, down);
  EXPECT_EQ(g_ui32ErrFlag & 0xFFFFFF00u, 0u) << std::hex << g_ui32ErrFlag;
}

TEST(Bridge, NextFrameWaitsUntilThePreviousHasLeft) {
  BridgeBench bench(twinpipe_main);
  // Nobody acknowledges for a while: the first frame is retried, and the
  // bytes behind it wait in the queue instead of replacing it.
  bench.bus().setPeerAcknowledges(false);
  const std::vector<std::uint8_t> bytes = Pattern(200, 6);
  bench.sendToBridge(bytes);
  bench.runFor(CharTime(bench) * 240);
  ASSERT_TRUE(bench.canOutput().empty());
  for (const bench::BusRecord& r : bench.bus().recordsFrom(kBridgeNode)) {
    ASSERT_EQ(r.frame, bench.bus().recordsFrom(kBridgeNode).front().frame) << "another frame was loaded";
  }

  bench.bus().setPeerAcknowledges(true);
  bench.runFor(picosFromMillis(10));
  const std::vector<std::uint8_t> out = bench.canOutput();
  EXPECT_EQ(out, bytes) << FirstDifference(out, bytes);
  EXPECT_EQ(g_ui32ErrFlag & 0xFFFFFF00u, 0u) << std::hex << g_ui32ErrFlag;
}

TEST(Bridge, NoInterruptCanBeTakenBeforeBothQueuesExist) {
  // Every register access is a point where an interrupt could be taken; at
  // each one before both halves are set up, interrupts must be masked.
  std::memset(&g_sCANBuffer, 0, sizeof g_sCANBuffer);
  std::memset(&g_sUARTBuffer, 0, sizeof g_sUARTBuffer);
  bench::Board board;
  board.start(bench::Program{"twinpipe", [] { twinpipe_main(); }, BridgeHandlers()});
  bool unmaskedEarly = false;
  const bool up = board.runUntil(
      [&] {
        bench::Processor* cpu = bench::Processor::current();
        const bool ready = g_sCANBuffer.buffer != nullptr && g_sUARTBuffer.buffer != nullptr;
        if (cpu != nullptr && !cpu->interruptsMasked() && !ready) {
          unmaskedEarly = true;
        }
        return cpu != nullptr && ready && !cpu->interruptsMasked();
      },
      picosFromMillis(20));
  EXPECT_TRUE(up) << "interrupts are unmasked once set-up is done";
  EXPECT_FALSE(unmaskedEarly);
}

}  // namespace
}  // namespace twinpipe_test
