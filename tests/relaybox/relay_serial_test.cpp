// The adapter's serial side on the chip model: the interrupt receiver, the
// checksum, the status reply and the blocking packet receive.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "adapter_bench.h"
#include "chip/scs.h"
#include "chip/uart.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "protocol/serial_protocol.h"
#include "relay_serial.h"

namespace relaytest {
namespace {

using bench::picosFromMillis;
using Bytes = std::vector<std::uint8_t>;

// The size byte counts itself, the checksum and the payload, so six payload bytes give 0x08. The
// checksum covers the payload alone: 0x26 + 0x1F + 0x02 + 0x80 + 0x00 + 0x02 = 0xC9.
const Bytes kSelect = {0x08, 0xC9, 0x26, 0x1F, 0x02, 0x80, 0x00, 0x02};
const Bytes kSelectNoData = {0x07, 0xC7, 0x26, 0x1F, 0x02, 0x80, 0x00};

// The checksum byte and payload the receiver holds for a packet.
Bytes Stored(const Bytes& packet) { return Bytes(packet.begin() + 1, packet.end()); }

// Index 0 of the buffer holds the checksum and the payload starts at index 1, so a whole packet
// takes g_receiveCount + 1 bytes.
Bytes BufferContents(std::size_t length) { return Bytes(g_ui8UartBuffer, g_ui8UartBuffer + length); }

TEST(CheckSumTest, LowEightBitsOfThePayloadSum) {
  struct Case {
    Bytes data;
    std::uint32_t sum;
  };
  // The empty case passes length 0 with a data() pointer that may be null, so the sum has to be 0
  // without a read. 0xFF + 0xFF is 0x1FE, of which 0xFE is kept.
  const Case cases[] = {
      {{}, 0x00},
      {{0xFF, 0xFF}, 0xFE},
      {{0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0x22},  // 0x422 wraps
      {{0x26, 0x1F, 0x02, 0x80, 0x00, 0x02}, 0xC9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckSum(c.data.data(), static_cast<std::uint32_t>(c.data.size())), c.sum) << "bytes " << Hex(c.data);
  }
}

// A main loop that leaves every packet in the buffer until the test lets
// it hand packets back, as the adapter's main program does after relaying.
class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.start([this] {
      BringUpLinks();
      bench.ready = true;
      for (;;) {
        // The delay keeps the loop on the clock: the test, not an
        // interrupt, changes handBack between runs.
        SysCtlDelay(10);
        // The copy comes first because the receiver may overwrite the buffer once the state is
        // waiting and the interrupt is on. The state is set before IntEnable because the handler
        // can run as soon as the interrupt is enabled.
        if (eUartState == finished && handBack) {
          taken.push_back(BufferContents(static_cast<std::size_t>(g_receiveCount) + 1));
          eUartState = waiting;
          IntEnable(INT_UART0);
        }
      }
    });
  }

  bool uartInterruptEnabled() { return bench.board().chip().scs().enabled(kUart0Irq); }

  AdapterBench bench;
  volatile bool handBack = false;
  std::vector<Bytes> taken;  // packets the main loop took, checksum byte first
};

TEST_F(ReceiverTest, PacketInOneBurstIsAcknowledgedInOneInterrupt) {
  const std::uint64_t before = bench.board().interruptsTaken();
  bench.send(kSelect);
  bench.board().runFor(picosFromMillis(3));

  EXPECT_EQ(bench.board().interruptsTaken() - before, 1u);
  EXPECT_EQ(bench.fromAdapter(), Bytes{0xCC});
  EXPECT_EQ(eUartState, finished);
  EXPECT_EQ(g_receiveCount, 6);
  EXPECT_EQ(Hex(BufferContents(7)), Hex(Stored(kSelect)));
  EXPECT_FALSE(uartInterruptEnabled()) << "interrupt 21 must stay off while the main program owns the buffer";
}

TEST_F(ReceiverTest, BadChecksumIsRefusedAndReceiverWaitsAgain) {
  Bytes bad = kSelect;
  bad[1] = 0xC8;
  bench.send(bad);
  bench.board().runFor(picosFromMillis(3));

  EXPECT_EQ(bench.fromAdapter(), Bytes{0x33});
  EXPECT_EQ(eUartState, waiting);
  EXPECT_TRUE(uartInterruptEnabled());
}

TEST_F(ReceiverTest, PacketInTwoBurstsCompletesInTheSecond) {
  bench.send(Bytes(kSelect.begin(), kSelect.begin() + 3));
  bench.board().runFor(picosFromMillis(2));
  EXPECT_EQ(eUartState, receiving) << "after the first three bytes";
  EXPECT_TRUE(bench.fromAdapter().empty());

  bench.send(Bytes(kSelect.begin() + 3, kSelect.end()));
  bench.board().runFor(picosFromMillis(2));
  EXPECT_EQ(bench.fromAdapter(), Bytes{0xCC});
  EXPECT_EQ(eUartState, finished);
  EXPECT_EQ(g_receiveCount, 6);
  EXPECT_EQ(Hex(BufferContents(7)), Hex(Stored(kSelect)));
}

// Two packets in one burst. The handler stops reading at the end of the
// first; the second stays in the FIFO while the buffer is the main
// program's, and is taken once it is handed back.
struct BackToBackCase {
  const char* name;
  Bytes first;
  Bytes second;
  Bytes answersBeforeHandBack;
  // A good first packet leaves the whole second one here, 7 bytes for kSelectNoData or 3 for
  // kShortB. A refused first packet leaves 0, because the handler goes on to the second.
  std::size_t fifoBeforeHandBack;
  Bytes answers;
  std::vector<Bytes> taken;
};
void PrintTo(const BackToBackCase& c, std::ostream* os) { *os << c.name; }

class BackToBackTest : public ReceiverTest, public ::testing::WithParamInterface<BackToBackCase> {};

TEST_P(BackToBackTest, SecondPacketIsTakenAfterTheFirst) {
  const BackToBackCase& c = GetParam();
  Bytes burst = c.first;
  burst.insert(burst.end(), c.second.begin(), c.second.end());
  bench.send(burst);
  bench.board().runFor(picosFromMillis(5));
  EXPECT_EQ(Hex(bench.fromAdapter()), Hex(c.answersBeforeHandBack)) << "before the hand-back";
  EXPECT_EQ(bench.board().chip().uart0().rxFifoCount(), c.fifoBeforeHandBack) << "bytes waiting in the FIFO";
  EXPECT_EQ(eUartState, finished);
  EXPECT_FALSE(uartInterruptEnabled());

  handBack = true;
  bench.board().runFor(picosFromMillis(5));
  EXPECT_EQ(Hex(bench.fromAdapter()), Hex(c.answers));
  ASSERT_EQ(taken.size(), c.taken.size());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(Hex(taken[i]), Hex(c.taken[i])) << "packet " << i;
  }
  EXPECT_EQ(bench.board().chip().uart0().rxFifoCount(), 0u);
}

// Three bytes is the smallest packet the interrupt receiver accepts. With one payload byte the
// checksum equals that byte, so kShortBad fails with 0x24 against 0x23.
const Bytes kShortA = {0x03, 0x23, 0x23};
const Bytes kShortB = {0x03, 0x25, 0x25};
const Bytes kShortBad = {0x03, 0x24, 0x23};
const Bytes kSelectBad = {0x08, 0xC8, 0x26, 0x1F, 0x02, 0x80, 0x00, 0x02};

INSTANTIATE_TEST_SUITE_P(
    Receiver, BackToBackTest,
    ::testing::Values(
        // The second packet arrives after the first has been answered.
        BackToBackCase{"GoodThenGood", kSelect, kSelectNoData, {0xCC}, 7, {0xCC, 0xCC},
                       {Stored(kSelect), Stored(kSelectNoData)}},
        BackToBackCase{"BadThenGood", kSelectBad, kSelectNoData, {0x33, 0xCC}, 0, {0x33, 0xCC},
                       {Stored(kSelectNoData)}},
        // Both packets are in the FIFO when the handler first runs.
        BackToBackCase{"ShortGoodThenGood", kShortA, kShortB, {0xCC}, 3, {0xCC, 0xCC},
                       {Stored(kShortA), Stored(kShortB)}},
        BackToBackCase{"ShortBadThenGood", kShortBad, kShortB, {0x33, 0xCC}, 0, {0x33, 0xCC}, {Stored(kShortB)}}),
    [](const ::testing::TestParamInfo<BackToBackCase>& info) { return std::string(info.param.name); });

TEST_F(ReceiverTest, SizeBytesBelowThreeStartNoPacket) {
  handBack = true;
  bench.send(kSelect);
  bench.board().runFor(picosFromMillis(3));
  ASSERT_EQ(g_receiveCount, 6);

  bench.send({0x00, 0x01, 0x02});
  bench.board().runFor(picosFromMillis(3));
  EXPECT_EQ(eUartState, waiting);
  EXPECT_EQ(g_receiveCount, 6) << "a size byte of 0, 1 or 2 leaves the payload length alone";

  // Stray size bytes in front of a packet are skipped in the same interrupt.
  Bytes burst = {0x02, 0x01, 0x00, 0x02};
  burst.insert(burst.end(), kSelectNoData.begin(), kSelectNoData.end());
  bench.send(burst);
  bench.board().runFor(picosFromMillis(3));
  EXPECT_EQ(Hex(bench.fromAdapter()), Hex({0xCC, 0xCC}));
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(Hex(taken[1]), Hex(Stored(kSelectNoData)));
}

TEST_F(ReceiverTest, LargestPacketFillsTheBufferExactly) {
  handBack = false;
  Bytes payload(253);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<std::uint8_t>(0x24 + i * 7);
  }
  const Bytes packet = Packet(payload);
  ASSERT_EQ(packet[0], 0xFF);
  bench.send(packet);
  bench.board().runFor(picosFromMillis(30));

  EXPECT_EQ(bench.fromAdapter(), Bytes{0xCC});
  EXPECT_EQ(g_receiveCount, 253);
  EXPECT_EQ(Hex(BufferContents(UART_BUFFER_SIZE)), Hex(Stored(packet)));
  EXPECT_FALSE(bench.board().chip().uart0().receiveOverrun());
}

// The blocking operations run with interrupt 21 off.
class BlockingTest : public ::testing::Test {
 protected:
  void start(std::function<void()> body) {
    bench.start([this, body] {
      BringUpLinks();
      // Off before ready is set, so that the handler does not take bytes meant for the blocking
      // call under test.
      IntDisable(INT_UART0);
      bench.ready = true;
      body();
      Idle();
    });
  }
  AdapterBench bench;
};

TEST_F(BlockingTest, StatusReplySendsLowByteTwiceAndWaitsForThePc) {
  volatile bool returned = false;
  start([&returned] {
    sendStatus(0x100);
    returned = true;
  });
  bench.board().runFor(picosFromMillis(5));
  EXPECT_EQ(Hex(bench.fromAdapter()), Hex({0x03, 0x00, 0x00}));
  EXPECT_FALSE(returned) << "sendStatus must wait for the PC's answer byte";

  bench.send({0x5A});
  bench.board().runFor(picosFromMillis(1));
  EXPECT_TRUE(returned);
  EXPECT_EQ(bench.board().chip().uart0().rxFifoCount(), 0u);
}

TEST_F(BlockingTest, StatusReplyWaitsForAPcThatAnswersAfterHalfASecond) {
  volatile bool returned = false;
  start([&returned] {
    sendStatus(SERIAL_STATUS_SUCCESS);
    returned = true;
  });
  bench.board().runFor(picosFromMillis(500));
  ASSERT_FALSE(returned) << "gave up on a PC that answers after 500 ms";
  bench.send({SERIAL_ACK});
  bench.board().runFor(picosFromMillis(1));
  EXPECT_TRUE(returned);
  EXPECT_EQ(bench.board().chip().uart0().rxFifoCount(), 0u) << "the late answer is read, not left for the next packet";
}

TEST_F(BlockingTest, StatusReplyGivesUpOnAPcThatNeverAnswers) {
  volatile bool returned = false;
  Picos returnedAt = 0;
  start([&] {
    sendStatus(SERIAL_STATUS_SUCCESS);
    returnedAt = bench.board().now();
    returned = true;
  });
  const Picos sent = bench.board().now();
  ASSERT_TRUE(bench.board().runUntil([&] { return returned; }, picosFromMillis(3000)))
      << "sendStatus still waits for an answer that never comes";
  EXPECT_GE(returnedAt - sent, picosFromMillis(1000)) << "a slow PC still gets time to answer";
  EXPECT_EQ(Hex(bench.fromAdapter()), Hex({0x03, SERIAL_STATUS_SUCCESS, SERIAL_STATUS_SUCCESS}));
}

TEST_F(BlockingTest, ReceiveUartPacketConsumesWholePacketsInTurn) {
  struct Case {
    const char* what;
    Bytes input;
    int result;
    Bytes payload;
  };
  Bytes oversize = {0x14, 0x00};
  for (int i = 0; i < 18; ++i) {
    oversize.push_back(static_cast<std::uint8_t>(0x30 + i));
  }
  const std::vector<Case> cases = {
      {"zeros in front", {0x00, 0x00, 0x07, 0xC7, 0x26, 0x1F, 0x02, 0x80, 0x00}, 5, {0x26, 0x1F, 0x02, 0x80, 0x00}},
      {"empty payload", {0x02, 0x00}, 0, {}},
      {"empty payload, checksum not 0", {0x02, 0x05}, -1, {}},
      {"payload longer than the room", oversize, -1, {}},
      {"size 1", {0x01, 0x7F}, -1, {}},
      {"checksum mismatch", {0x07, 0xC8, 0x26, 0x1F, 0x02, 0x80, 0x00}, -1, {}},
      {"payload exactly the room", Packet({0x24, 1, 2, 3, 4, 5, 6, 7}), 8, {0x24, 1, 2, 3, 4, 5, 6, 7}},
      {"one-byte payload", {0x03, 0x23, 0x23}, 1, {0x23}},
  };

  struct Result {
    int value;
    Bytes payload;
  };
  std::vector<Result> results;
  start([&results] {
    for (;;) {
      std::uint8_t room[8];
      const int value = ReceiveUartPacket(room, sizeof room);
      results.push_back(Result{value, value > 0 ? Bytes(room, room + value) : Bytes{}});
    }
  });
  for (const Case& c : cases) {
    bench.send(c.input);
  }
  bench.board().runFor(picosFromMillis(20));

  ASSERT_EQ(results.size(), cases.size()) << "each input must be read as exactly one packet";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(results[i].value, cases[i].result);
    EXPECT_EQ(Hex(results[i].payload), Hex(cases[i].payload));
  }
}

}  // namespace
}  // namespace relaytest
