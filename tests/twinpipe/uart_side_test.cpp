// The UART half of the bridge on the chip model: how UART0IntHandler
// stages received characters and hands them to g_sUARTBuffer. The harness
// program leaves the queue to the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bridge_bench.h"
#include "driverlib/interrupt.h"
#include "inc/hw_memmap.h"
#include "inc/hw_nvic.h"

namespace twinpipe_test {
namespace {

using bench::Picos;
using bench::picosFromMicros;

constexpr std::uint32_t kUartIcr = UART0_BASE + 0x044;
constexpr std::uint32_t kUartIntRx = 0x10;
const Picos kMargin = picosFromMicros(30);

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t to) {
  return std::vector<std::uint8_t>(v.begin() + from, v.begin() + to);
}

class UartSide : public testing::Test {
 protected:
  UartSide() : bench_(HarnessMain), chars_(Pattern(64, 3)) {}

  // n characters of the line as they arrive, at the UART's own rate.
  Picos Chars(unsigned n) { return n * bench::kPicosPerSecond * 10 / bench_.uart().baud(); }
  Picos Timeout() { return bench::kPicosPerSecond * 32 / bench_.uart().baud(); }
  void Send(std::size_t from, std::size_t to) { bench_.sendToBridge(Slice(chars_, from, to)); }
  std::vector<std::uint8_t> Queued() { return QueueContents(g_sUARTBuffer); }

  BridgeBench bench_;
  const std::vector<std::uint8_t> chars_;
};

TEST_F(UartSide, ReceiveInterruptsStageFourAndQueueGroupsOfEight) {
  Send(0, 12);
  bench_.runFor(Chars(8) + kMargin);
  EXPECT_TRUE(Queued().empty()) << "the first receive interrupt only stages";
  EXPECT_EQ(bench_.uart().rxFifoCount(), 4u);

  bench_.runFor(Chars(4));
  EXPECT_EQ(Queued(), Slice(chars_, 0, 8)) << "the second one queues all 8 in arrival order";
  EXPECT_EQ(bench_.uart().rxFifoCount(), 4u);
  EXPECT_EQ(g_ui32ErrFlag, 0u);
}

// Characters, then silence until the time-out: every one reaches the queue,
// in order, however the receive and time-out paths shared them.
TEST_F(UartSide, TimeOutQueuesWhatIsStagedAndWaiting) {
  const unsigned counts[] = {1, 3, 8, 11, 12, 16};
  std::size_t sent = 0;
  for (unsigned n : counts) {
    SCOPED_TRACE(testing::Message() << n << " characters before the line falls idle");
    Send(sent, sent + n);
    bench_.runFor(Chars(n) + Timeout() + kMargin);
    EXPECT_EQ(DrainQueue(g_sUARTBuffer), Slice(chars_, sent, sent + n));
    EXPECT_EQ(bench_.uart().rxFifoCount(), 0u);
    sent += n;
  }
  EXPECT_EQ(g_ui32ErrFlag, 0u);
}

TEST_F(UartSide, TimeOutWithFourStagedAndTenWaitingKeepsEveryCharacter) {
  Send(0, 8);
  bench_.runFor(Chars(8) + kMargin);  // 4 staged, 4 in the FIFO
  ASSERT_TRUE(Queued().empty());

  // Ten waiting with only the time-out pending: the line is held off while
  // six more arrive, and the receive interrupt they raise is cleared.
  bench_.setInterruptEnabled(INT_UART0, false);
  Send(8, 14);
  bench_.runFor(Chars(6) + Timeout() + kMargin);
  ASSERT_EQ(bench_.uart().rxFifoCount(), 10u);
  bench_.writeRegister(kUartIcr, kUartIntRx);
  bench_.setInterruptEnabled(INT_UART0, true);
  bench_.runFor(kMargin);

  EXPECT_EQ(Queued(), Slice(chars_, 0, 14));
  EXPECT_EQ(bench_.uart().rxFifoCount(), 0u);
  EXPECT_EQ(g_ui32ErrFlag, 0u);
}

TEST_F(UartSide, ReceiveAndTimeOutPendingTogether) {
  bench_.setInterruptEnabled(INT_UART0, false);
  Send(0, 11);
  bench_.runFor(Chars(11) + Timeout() + kMargin);
  ASSERT_EQ(bench_.uart().rxFifoCount(), 11u);
  ASSERT_TRUE(Queued().empty());

  bench_.setInterruptEnabled(INT_UART0, true);
  bench_.runFor(kMargin);
  EXPECT_EQ(Queued(), Slice(chars_, 0, 11));
  EXPECT_EQ(bench_.uart().rxFifoCount(), 0u);
}

TEST_F(UartSide, InterruptWithNothingWaitingQueuesNothing) {
  // On this UART the time-out flag falls as the FIFO empties, so the
  // handler meets nothing waiting only when its line is pended by hand.
  const std::uint64_t before = bench_.board().interruptsTaken();
  bench_.writeRegister(NVIC_PEND0, 1u << (INT_UART0 - 16));
  bench_.runFor(kMargin);
  ASSERT_EQ(bench_.board().interruptsTaken(), before + 1);
  EXPECT_TRUE(Queued().empty());

  // Nothing was left staged: the next time-out brings exactly its own.
  Send(0, 3);
  bench_.runFor(Chars(3) + Timeout() + kMargin);
  EXPECT_EQ(Queued(), Slice(chars_, 0, 3));
}

TEST_F(UartSide, GroupMeetingFiveFreePlaces) {
  const std::vector<std::uint8_t> before = Pattern(251, 9);
  FillQueue(g_sUARTBuffer, before);
  Send(0, 12);
  bench_.runFor(Chars(12) + kMargin);

  std::vector<std::uint8_t> want = before;
  const std::vector<std::uint8_t> fit = Slice(chars_, 0, 5);
  want.insert(want.end(), fit.begin(), fit.end());
  EXPECT_EQ(Queued(), want) << FirstDifference(Queued(), want);
  EXPECT_EQ(g_ui32ErrFlag, 0x80000000u) << std::hex << g_ui32ErrFlag;

  // The three refused characters are gone and staging starts over: the
  // time-out brings only the four still in the FIFO.
  DrainQueue(g_sUARTBuffer);
  bench_.runFor(Timeout() + kMargin);
  EXPECT_EQ(Queued(), Slice(chars_, 8, 12));
  EXPECT_EQ(g_ui32ErrFlag, 0x80000000u) << std::hex << g_ui32ErrFlag;
}

TEST_F(UartSide, CharactersWithFramingErrorsAreStagedByTheirLowEightBits) {
  // A sender 13 % slow: every character arrives flagged.
  bench_.uart().sendToChipAtBaud(Slice(chars_, 0, 3), bench_.now(), 100000);
  bench_.runFor(3 * bench::kPicosPerSecond * 10 / 100000 + Timeout() + kMargin);
  EXPECT_EQ(Queued(), Slice(chars_, 0, 3));
  EXPECT_EQ(g_ui32ErrFlag, 0u);
}

}  // namespace
}  // namespace twinpipe_test
