// The UART model on its own: registers, line timing, FIFOs and interrupts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chip/uart.h"
#include "inc/hw_uart.h"

namespace bench {
namespace {

// Register addresses are this base plus an offset. The fault test at the end spells them out as
// text, so a change here has to be carried into strings such as 0x4000C018, which is the base plus
// 0x18.
constexpr std::uint32_t kBase = 0x4000C000;
constexpr unsigned kIrq = 5;
constexpr std::uint32_t kPeriphUart0 = 0xF0001800;
// One microsecond in Picos. Many tests stop at a deadline minus 1, the last tick before it, and
// then at the deadline itself, which pins an event to an exact instant.
constexpr Picos kUs = picosFromMicros(1);

// Tests change the two fields directly to switch the system clock rate or gate the peripheral. Any
// id other than kPeriphUart0 reads as unclocked, so a model built on this fake has to be given
// that id.
class FakeClock : public SystemClock {
 public:
  std::uint32_t hz = 16000000;
  bool clocked = true;
  std::uint32_t systemClockHz() const override { return hz; }
  bool peripheralClocked(std::uint32_t id) const override { return clocked && id == kPeriphUart0; }
};

// Keeps the last level set on kIrq. A call for another interrupt number sets otherLine, and
// nothing here clears it again, so one stray call stays visible until the test ends.
class FakeLines : public InterruptLines {
 public:
  bool level = false;
  bool otherLine = false;
  void setLine(unsigned irq, bool asserted) override {
    if (irq == kIrq) {
      level = asserted;
    } else {
      otherLine = true;
    }
  }
};

// Each test gets a fresh model wired to a timeline and two fakes. Registers are reached through wr
// and rd, the far end of the line through the model's own calls such as sendToChip. Virtual time
// moves only when a test calls runTo, so a run of register writes happens at a single instant.
class UartModel : public ::testing::Test {
 public:
  // Members are initialised in the order they are declared: timeline, clock and lines have to come
  // before ctx, which is built from them, and ctx before uart.
  Timeline timeline;
  FakeClock clock;
  FakeLines lines;
  ChipContext ctx{timeline, clock, lines};
  Uart uart{0, kBase, kIrq, kPeriphUart0, ctx};

  void wr(std::uint32_t offset, std::uint32_t value) { uart.write(offset, value, 4); }
  std::uint32_t rd(std::uint32_t offset) { return uart.read(offset, 4); }

  // 16 MHz / (16 x 1): one bit a microsecond, so an 8N1 byte takes 10 us.
  void setUp(std::uint32_t lcrh = UART_LCRH_WLEN_8 | UART_LCRH_FEN,
             std::uint32_t ctl = UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE) {
    // The UART is switched off while its rate and format change; the last write turns it on with
    // the bits the test asked for.
    wr(UART_O_CTL, 0);
    wr(UART_O_IBRD, 1);
    wr(UART_O_FBRD, 0);
    // This has to follow the two divisor writes, because new divisors take effect only when line
    // control is written.
    wr(UART_O_LCRH, lcrh);
    wr(UART_O_CTL, ctl);
  }
  void runTo(Picos t) { timeline.advanceTo(t); }
  // True only if all the given bits are set. With several bits, a false result therefore does not
  // show that each of them is clear.
  bool raw(std::uint32_t bits) { return (rd(UART_O_RIS) & bits) == bits; }
  // Reads DR until the receive FIFO reports empty. The values keep the error bits above the data,
  // so a clean 0x31 compares equal to 0x31. Reading also changes RSR and can clear receive
  // interrupts, so look at those first if the test needs them.
  std::vector<std::uint32_t> drain() {
    std::vector<std::uint32_t> out;
    while (!(rd(UART_O_FR) & UART_FR_RXFE)) {
      out.push_back(rd(UART_O_DR));
    }
    return out;
  }
};

TEST_F(UartModel, RegistersStartAtTheChipsResetValues) {
  const struct {
    std::uint32_t offset;
    std::uint32_t value;
  } cases[] = {
      {UART_O_FR, UART_FR_TXFE | UART_FR_RXFE}, {UART_O_CTL, UART_CTL_RXE | UART_CTL_TXE},
      {UART_O_IFLS, 0x12}, {UART_O_LCRH, 0}, {UART_O_IBRD, 0}, {UART_O_FBRD, 0}, {UART_O_IM, 0},
      {UART_O_RIS, 0}, {UART_O_MIS, 0}, {UART_O_RSR, 0}, {UART_O_CC, 0}, {UART_O_DMACTL, 0},
      {UART_O_9BITAMASK, 0xFF}, {UART_O_PP, 3}, {0xFE0, 0x60}, {0xFE8, 0x18}, {0xFF0, 0x0D}, {0xFFC, 0xB1},
  };
  // Moves control, line control, divisors, mask and clock source away from their reset values, so
  // that the reset below has something to undo.
  setUp();
  wr(UART_O_IM, 0x50);
  wr(UART_O_CC, 5);
  uart.reset();
  for (const auto& c : cases) {
    EXPECT_EQ(rd(c.offset), c.value) << "register at offset 0x" << std::hex << c.offset;
  }
  EXPECT_EQ(uart.baud(), 0u);
}

TEST_F(UartModel, BytesLeaveBackToBackOneFrameEach) {
  const struct {
    const char* format;
    std::uint32_t lcrh;
    std::uint32_t ctl;
    // Start, data, parity and stop bits at one microsecond each: 7E2 is 1 + 7 + 1 + 2 = 11. High
    // speed halves the bit time, so ten bits take 5 us.
    Picos frame;
    // 0xFF cut to the word length. It also serves as the mask for the third byte: with five data
    // bits 0x42 leaves as 0x42 & 0x1F = 0x02.
    std::uint8_t sentAs0xFF;
  } cases[] = {
      {"8N1", UART_LCRH_WLEN_8, 0, 10 * kUs, 0xFF},
      {"8N2", UART_LCRH_WLEN_8 | UART_LCRH_STP2, 0, 11 * kUs, 0xFF},
      {"7E2", UART_LCRH_WLEN_7 | UART_LCRH_PEN | UART_LCRH_EPS | UART_LCRH_STP2, 0, 11 * kUs, 0x7F},
      {"5N1", UART_LCRH_WLEN_5, 0, 7 * kUs, 0x1F},
      {"8N1 high speed", UART_LCRH_WLEN_8, UART_CTL_HSE, 5 * kUs, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // The list of sent bytes is emptied as well as the registers, so that indexes 0 to 2 below
    // belong to this case.
    uart.reset();
    uart.clearTransmitted();
    setUp(c.lcrh | UART_LCRH_FEN, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE | c.ctl);
    const Picos t0 = timeline.now();
    wr(UART_O_DR, 0xFF);
    wr(UART_O_DR, 0x41);
    wr(UART_O_DR, 0x42);
    runTo(t0 + 3 * c.frame - 1);
    EXPECT_EQ(uart.transmitted().size(), 2u) << "the third byte is still on the line";
    runTo(t0 + 3 * c.frame);
    ASSERT_EQ(uart.transmitted().size(), 3u);
    EXPECT_EQ(uart.transmitted()[0].value, c.sentAs0xFF);
    EXPECT_EQ(uart.transmitted()[2].value, 0x42 & c.sentAs0xFF);
    for (unsigned i = 0; i < 3; ++i) {
      // Each start equals the end before it, so no idle time may slip in between queued bytes.
      EXPECT_EQ(uart.transmitted()[i].start, t0 + i * c.frame) << "byte " << i;
      EXPECT_EQ(uart.transmitted()[i].end, t0 + (i + 1) * c.frame) << "byte " << i;
    }
  }
}

TEST_F(UartModel, BusyAndFullFlagsFollowTheFifoDepth) {
  const struct {
    const char* mode;
    std::uint32_t lcrh;
    // With FIFOs on that is 1 + 16 = 17, with FIFOs off 1 + 1 = 2, since a single holding place
    // remains.
    unsigned accepted;  // shift register plus FIFO
  } cases[] = {{"FIFOs on", UART_LCRH_WLEN_8 | UART_LCRH_FEN, 17}, {"FIFOs off", UART_LCRH_WLEN_8, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    uart.reset();
    uart.clearTransmitted();
    setUp(c.lcrh);
    wr(UART_O_DR, 0);
    EXPECT_EQ(rd(UART_O_FR) & (UART_FR_BUSY | UART_FR_TXFE | UART_FR_TXFF), UART_FR_BUSY | UART_FR_TXFE)
        << "the first byte goes straight to the shift register";
    // Starts at 1 because byte 0 is already in the shift register. The full flag has to stay clear
    // before each write that is still accepted and be set right after the last one.
    for (unsigned i = 1; i < c.accepted; ++i) {
      EXPECT_FALSE(rd(UART_O_FR) & UART_FR_TXFF) << "after " << i << " bytes";
      wr(UART_O_DR, i);
    }
    EXPECT_TRUE(rd(UART_O_FR) & UART_FR_TXFF);
    wr(UART_O_DR, 0xEE);  // lost: the FIFO is full
    // 200 us outlasts the 170 us that seventeen frames need, so whatever was accepted has left by
    // then.
    runTo(timeline.now() + 20 * 10 * kUs);
    ASSERT_EQ(uart.transmitted().size(), c.accepted);
    // The bytes count up from 0, so the last one accepted is 16 or 1. Seeing 0xEE here would mean
    // the write to the full FIFO had got through.
    EXPECT_EQ(uart.transmitted().back().value, c.accepted - 1);
    EXPECT_EQ(rd(UART_O_FR) & (UART_FR_BUSY | UART_FR_TXFE), UART_FR_TXFE);
  }
}

TEST_F(UartModel, RateComesFromDivisorsInEffectAndTheClockSource) {
  clock.hz = 80000000;
  wr(UART_O_CC, UART_CC_CS_PIOSC);
  wr(UART_O_IBRD, 8);
  wr(UART_O_FBRD, 44);
  EXPECT_EQ(uart.baud(), 0u) << "divisors wait for the line control write";
  wr(UART_O_LCRH, UART_LCRH_WLEN_8);
  EXPECT_EQ(uart.baud(), 115108u) << "16 MHz / (16 x (8 + 44/64))";
  // The clock source acts at once, without a line control write: 80 MHz / (16 x 8.6875) =
  // 575539.6, rounded to 575540.
  wr(UART_O_CC, UART_CC_CS_SYSCLK);
  EXPECT_EQ(uart.baud(), 575540u) << "the same divisors on the 80 MHz system clock";
  wr(UART_O_IBRD, 43);
  wr(UART_O_FBRD, 26);
  // The new divisors are written but not yet in effect, so the old rate still holds.
  EXPECT_EQ(uart.baud(), 575540u);
  wr(UART_O_LCRH, UART_LCRH_WLEN_8);
  // 80 MHz / (16 x (43 + 26/64)) = 80 MHz / 694.5, which rounds to 115191.
  EXPECT_EQ(uart.baud(), 115191u);
  wr(UART_O_CTL, UART_CTL_HSE);
  EXPECT_EQ(uart.baud(), 230382u) << "high speed: 8 clocks a bit";
}

TEST_F(UartModel, TransmitInterruptWhenTheFifoDrainsThroughItsLevel) {
  setUp();
  wr(UART_O_IFLS, UART_IFLS_TX4_8 | UART_IFLS_RX4_8);  // at most 8 left
  wr(UART_O_IM, UART_IM_TXIM);
  // No time passes between these writes, so none of the bytes has left when the loop ends.
  for (unsigned i = 0; i < 12; ++i) {
    wr(UART_O_DR, i);  // one in the shift register, 11 in the FIFO
  }
  EXPECT_FALSE(raw(UART_RIS_TXRIS));
  // A byte moves from the FIFO to the shift register at 10, 20 and 30 us, leaving 10, 9 and then
  // 8.
  runTo(30 * kUs - 1);
  EXPECT_FALSE(raw(UART_RIS_TXRIS)) << "9 still in the FIFO";
  EXPECT_FALSE(lines.level);
  runTo(30 * kUs);
  EXPECT_TRUE(raw(UART_RIS_TXRIS)) << "the fourth byte entered the shift register, 8 are left";
  EXPECT_TRUE(lines.level);
  wr(UART_O_DR, 0x55);
  EXPECT_FALSE(raw(UART_RIS_TXRIS)) << "filling above the level clears it";
  EXPECT_FALSE(lines.level);
  // The extra byte made it 9 again; the next frame end brings the FIFO back to 8 and raises the
  // interrupt a second time.
  runTo(40 * kUs);
  ASSERT_TRUE(raw(UART_RIS_TXRIS));
  // The FIFO still holds 8, yet the interrupt stays clear: it is set by reaching the level, not by
  // being at it.
  wr(UART_O_ICR, UART_ICR_TXIC);
  EXPECT_FALSE(raw(UART_RIS_TXRIS));
  EXPECT_FALSE(lines.level);
  EXPECT_FALSE(lines.otherLine);
}

TEST_F(UartModel, EndOfTransmissionModeRaisesTheTransmitInterruptAfterTheLastStopBit) {
  setUp(UART_LCRH_WLEN_8 | UART_LCRH_FEN, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE | UART_CTL_EOT);
  wr(UART_O_IFLS, UART_IFLS_TX7_8);
  wr(UART_O_DR, 1);
  wr(UART_O_DR, 2);
  wr(UART_O_DR, 3);
  // The FIFO is empty from 20 us on, when the third byte enters the shift register. Checking just
  // before 30 us tells an empty FIFO from a finished transmission.
  runTo(30 * kUs - 1);
  EXPECT_FALSE(raw(UART_RIS_TXRIS));
  runTo(30 * kUs);
  EXPECT_TRUE(raw(UART_RIS_TXRIS));
}

TEST_F(UartModel, ReceivedBytesEnterTheFifoWhenTheirFrameEnds) {
  setUp();
  // The first start bit falls at 5 us, so the three frames end at 15, 25 and 35 us.
  uart.sendToChip({0x31, 0x32, 0x33}, 5 * kUs);
  runTo(15 * kUs - 1);
  EXPECT_EQ(uart.rxFifoCount(), 0u);
  EXPECT_TRUE(rd(UART_O_FR) & UART_FR_RXFE);
  runTo(15 * kUs);
  EXPECT_EQ(uart.rxFifoCount(), 1u);
  runTo(35 * kUs);
  EXPECT_EQ(drain(), (std::vector<std::uint32_t>{0x31, 0x32, 0x33})) << "in order, error bits 0";
  EXPECT_EQ(rd(UART_O_RSR), 0u);
}

TEST_F(UartModel, ReceiveInterruptWhenACharacterBringsTheFifoToItsLevel) {
  const struct {
    const char* level;
    std::uint32_t lcrh;
    std::uint32_t ifls;
    // The fraction applied to 16 entries, for example 3/4 gives 12. With FIFOs off the level
    // setting has no say and one character is enough.
    std::size_t trigger;
  } cases[] = {
      {"1/8", UART_LCRH_FEN, UART_IFLS_RX1_8, 2},  {"1/4", UART_LCRH_FEN, UART_IFLS_RX2_8, 4},
      {"1/2", UART_LCRH_FEN, UART_IFLS_RX4_8, 8},  {"3/4", UART_LCRH_FEN, UART_IFLS_RX6_8, 12},
      {"7/8", UART_LCRH_FEN, UART_IFLS_RX7_8, 14}, {"FIFOs off", 0, UART_IFLS_RX7_8, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    uart.reset();
    setUp(UART_LCRH_WLEN_8 | c.lcrh);
    wr(UART_O_IFLS, c.ifls);
    wr(UART_O_IM, UART_IM_RXIM);
    const Picos t0 = timeline.now();
    // Sixteen characters are sent whatever the level, so more are still arriving after the trigger
    // in the lower cases.
    uart.sendToChip(std::vector<std::uint8_t>(16, 0xA5), t0);
    for (std::size_t n = 1; n <= c.trigger; ++n) {
      runTo(t0 + n * 10 * kUs);
      // Checked after each character, so an interrupt that comes early fails just as one that
      // comes late.
      EXPECT_EQ(raw(UART_RIS_RXRIS), n == c.trigger) << "after " << n << " characters";
    }
    EXPECT_TRUE(lines.level);
    EXPECT_EQ(rd(UART_O_MIS), UART_MIS_RXMIS);
    // The sixteen frames are over at 160 us. Waiting past that and draining keeps late characters
    // out of the next case.
    runTo(t0 + 200 * kUs);
    drain();
  }
}

TEST_F(UartModel, ReadingBelowTheLevelClearsTheReceiveInterrupt) {
  setUp();
  wr(UART_O_IFLS, UART_IFLS_RX2_8);  // 4
  wr(UART_O_IM, UART_IM_RXIM);
  // Five characters are one more than the level. The first read leaves 4 and must keep the
  // interrupt; the second leaves 3 and must clear it.
  uart.sendToChip({1, 2, 3, 4, 5}, 0);
  runTo(50 * kUs);
  ASSERT_TRUE(raw(UART_RIS_RXRIS));
  rd(UART_O_DR);
  EXPECT_TRUE(raw(UART_RIS_RXRIS)) << "4 left, still at the level";
  rd(UART_O_DR);
  EXPECT_FALSE(raw(UART_RIS_RXRIS));
  EXPECT_FALSE(lines.level);
}

TEST_F(UartModel, ReceiveTimeoutAfter32IdleBitPeriods) {
  setUp();
  wr(UART_O_IM, UART_IM_RTIM | UART_IM_RXIM);
  uart.sendToChip({1, 2}, 0);      // the second ends at 20 us
  uart.sendToChip({3}, 35 * kUs);  // ends 25 bit periods later, before the time-out
  // Counted from the second character the time-out would fall at 20 + 32 = 52 us. The third ends
  // at 45 us and moves it to 77 us.
  runTo(45 * kUs + 32 * kUs - 1);
  EXPECT_FALSE(raw(UART_RIS_RTRIS)) << "the third character restarted the count";
  EXPECT_FALSE(raw(UART_RIS_RXRIS)) << "3 characters are below the 1/2 level";
  runTo(45 * kUs + 32 * kUs);
  EXPECT_TRUE(raw(UART_RIS_RTRIS));
  EXPECT_TRUE(lines.level);

  // Clears the time-out while three characters stay in the FIFO. Unread data alone must not raise
  // it again, however long the wait.
  wr(UART_O_ICR, UART_ICR_RTIC);
  runTo(300 * kUs);
  EXPECT_FALSE(raw(UART_RIS_RTRIS)) << "cleared, and no new character re-armed it";
  EXPECT_EQ(uart.rxFifoCount(), 3u);

  uart.sendToChip({4}, timeline.now());
  // 10 us for the frame plus 32 idle bit periods.
  runTo(timeline.now() + 42 * kUs);
  ASSERT_TRUE(raw(UART_RIS_RTRIS));
  EXPECT_EQ(drain().size(), 4u);
  EXPECT_FALSE(raw(UART_RIS_RTRIS)) << "emptying the FIFO clears the time-out";
  EXPECT_FALSE(lines.level);
}

TEST_F(UartModel, NoTimeoutOnceTheFifoIsEmptied) {
  setUp();
  uart.sendToChip({1}, 0);
  runTo(10 * kUs);
  rd(UART_O_DR);
  // Well past 42 us, where the time-out would have come had the character been left in the FIFO.
  runTo(100 * kUs);
  EXPECT_FALSE(raw(UART_RIS_RTRIS));
}

TEST_F(UartModel, FullReceiveFifoLosesTheNextCharacter) {
  setUp();
  std::vector<std::uint8_t> bytes;
  // One character more than the FIFO holds, numbered 0 to 16, so the values read back tell which
  // one was lost.
  for (std::uint8_t i = 0; i < 17; ++i) {
    bytes.push_back(i);
  }
  uart.sendToChip(bytes, 0);
  // The sixteenth frame ends here. A full FIFO is not an overrun yet; that takes one more
  // character, which ends at 170 us.
  runTo(160 * kUs);
  EXPECT_TRUE(rd(UART_O_FR) & UART_FR_RXFF);
  EXPECT_FALSE(uart.receiveOverrun());
  runTo(170 * kUs);
  EXPECT_TRUE(uart.receiveOverrun());
  EXPECT_TRUE(raw(UART_RIS_OERIS));
  EXPECT_TRUE(rd(UART_O_RSR) & UART_RSR_OE);
  const auto got = drain();
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.front(), 0u);
  EXPECT_EQ(got.back(), 15u) << "the 17th character is the one lost";
  // Clears the error status the program sees, but not the separate record behind receiveOverrun().
  wr(UART_O_ECR, 0);
  EXPECT_EQ(rd(UART_O_RSR), 0u);
  EXPECT_TRUE(uart.receiveOverrun()) << "the test's view stays until reset";
}

TEST_F(UartModel, CharactersWhileTheReceiverIsOffAreLostUnseen) {
  setUp(UART_LCRH_WLEN_8 | UART_LCRH_FEN, UART_CTL_UARTEN | UART_CTL_TXE);
  uart.sendToChip({1, 2}, 0);
  runTo(100 * kUs);
  EXPECT_EQ(uart.rxFifoCount(), 0u);
  // Not even an overrun or a time-out is noted for characters sent to a receiver that is off.
  EXPECT_EQ(rd(UART_O_RIS), 0u);
  wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
  uart.sendToChip({3}, timeline.now());
  runTo(timeline.now() + 10 * kUs);
  // Only the new character is there: turning the receiver on does not bring back the two sent
  // before.
  EXPECT_EQ(drain(), std::vector<std::uint32_t>{3});
}

TEST_F(UartModel, SenderAtAnotherRateGivesFramingErrors) {
  const struct {
    std::uint32_t baud;
    // A sender 4 percent off in either direction is still accepted, one 6 percent fast is not. The
    // data value is expected intact in all five cases; only the framing error differs.
    bool framingError;
  } cases[] = {{1000000, false}, {1040000, false}, {960000, false}, {1060000, true}, {9600, true}};
  setUp();  // 1 Mbaud
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    // The UART is not reset between cases, so raw interrupts from the case before have to be
    // cleared by hand.
    wr(UART_O_ICR, 0x7F2);
    uart.sendToChipAtBaud({0x5A}, timeline.now(), c.baud);
    // Long enough for the slowest sender: ten bits at 9600 baud take about 1042 us.
    runTo(timeline.now() + 2000 * kUs);
    ASSERT_EQ(uart.rxFifoCount(), 1u);
    const std::uint32_t dr = rd(UART_O_DR);
    EXPECT_EQ(dr & 0xFF, 0x5Au);
    EXPECT_EQ((dr & UART_DR_FE) != 0, c.framingError);
    EXPECT_EQ((rd(UART_O_RSR) & UART_RSR_FE) != 0, c.framingError);
    EXPECT_EQ(raw(UART_RIS_FERIS), c.framingError);
  }
}

TEST_F(UartModel, LaterSendsQueueBehindCharactersStillOnTheLine) {
  setUp();
  wr(UART_O_IFLS, UART_IFLS_RX1_8);
  uart.sendToChip({1, 2}, 0);
  // Asked for at 5 us, but it starts when the line falls idle at 20 us and so ends at 30 us.
  uart.sendToChip({3}, 5 * kUs);     // the line is busy until 20 us
  uart.sendToChip({4}, 100 * kUs);   // the line is idle by then
  runTo(30 * kUs - 1);
  EXPECT_EQ(uart.rxFifoCount(), 2u);
  runTo(30 * kUs);
  EXPECT_EQ(uart.rxFifoCount(), 3u);
  runTo(110 * kUs - 1);
  EXPECT_EQ(uart.rxFifoCount(), 3u);
  runTo(110 * kUs);
  EXPECT_EQ(drain(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST_F(UartModel, ReceiveLineNeedsARateOnceAndKeepsItAcrossAReset) {
  uart.sendToChip({1}, 0);
  // The send itself is accepted; the fault comes out of the timeline when it runs on to the
  // character.
  EXPECT_THROW(runTo(100 * kUs), ModelFault) << "no rate was ever set";
  setUp();
  // Reset takes baud() back to 0, yet the sending side goes on with the rate set before, so the
  // next send must not fault.
  uart.reset();
  uart.sendToChip({2}, timeline.now());
  EXPECT_NO_THROW(runTo(timeline.now() + 100 * kUs));
  EXPECT_EQ(uart.rxFifoCount(), 0u) << "the receiver is off after reset";
}

TEST_F(UartModel, ObserverCanAnswerEachByteInVirtualTime) {
  setUp();
  std::vector<Picos> seenAt;
  // Called as each frame ends, with the timeline standing at b.end. The answer sent from inside
  // the callback starts at that instant: 0x11 is on the line from 10 to 20 us and 0x21 from 20 to
  // 30 us.
  uart.setTransmitObserver([&](const Uart::LineByte& b) {
    seenAt.push_back(timeline.now());
    uart.sendToChip({static_cast<std::uint8_t>(b.value + 1)}, b.end);
  });
  wr(UART_O_DR, 0x10);
  wr(UART_O_DR, 0x20);
  runTo(29 * kUs);
  EXPECT_EQ(seenAt, (std::vector<Picos>{10 * kUs, 20 * kUs}));
  EXPECT_EQ(uart.rxFifoCount(), 1u) << "first answer ends at 20 us, the second at 30 us";
  runTo(30 * kUs);
  EXPECT_EQ(drain(), (std::vector<std::uint32_t>{0x11, 0x21}));
}

TEST_F(UartModel, LoopbackReturnsEachCharacterAfterItsFrameAndNotToTheLine) {
  // 7E1: the looped-back parity bit is right, so no error comes with it.
  setUp(UART_LCRH_WLEN_7 | UART_LCRH_PEN | UART_LCRH_EPS | UART_LCRH_FEN,
        UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE | UART_CTL_LBE);
  unsigned observed = 0;
  uart.setTransmitObserver([&](const Uart::LineByte&) { ++observed; });
  // Its frame would end at 10 us, just as the first looped-back one does, so the count of 1
  // checked at that time shows that it was dropped.
  uart.sendToChip({0x33}, 0);  // the peer's byte goes unheard in loopback
  wr(UART_O_DR, 0x41);
  // Seven data bits are sent, so 0xC2 comes back as 0x42.
  wr(UART_O_DR, 0xC2);
  runTo(10 * kUs - 1);
  EXPECT_EQ(uart.rxFifoCount(), 0u) << "a 7E1 frame takes 10 us";
  runTo(10 * kUs);
  EXPECT_EQ(uart.rxFifoCount(), 1u);
  runTo(20 * kUs);
  EXPECT_EQ(drain(), (std::vector<std::uint32_t>{0x41, 0x42})) << "seven data bits, no error bits";
  EXPECT_TRUE(uart.transmitted().empty());
  EXPECT_EQ(observed, 0u);
  EXPECT_EQ(rd(UART_O_RIS) & 0x780u, 0u);

  // Loopback off: the transmitter drives the line again.
  wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
  wr(UART_O_DR, 0x43);
  runTo(30 * kUs);
  ASSERT_EQ(uart.transmitted().size(), 1u);
  EXPECT_EQ(uart.transmitted()[0].value, 0x43);
  // The byte went out on the line and no longer comes back to the receiver.
  EXPECT_EQ(uart.rxFifoCount(), 0u);
}

TEST_F(UartModel, BreakHoldsTheLineLowAfterTheCharacterInProgressAndTransmissionWaits) {
  setUp();
  wr(UART_O_DR, 0x58);
  runTo(2 * kUs);
  // Requested 2 us into a frame that lasts until 10 us, and that frame has to be finished first.
  wr(UART_O_LCRH, UART_LCRH_WLEN_8 | UART_LCRH_FEN | UART_LCRH_BRK);
  wr(UART_O_DR, 0x59);
  runTo(50 * kUs);
  EXPECT_FALSE(rd(UART_O_FR) & UART_FR_TXFE) << "the next character waits for the break to end";
  wr(UART_O_LCRH, UART_LCRH_WLEN_8 | UART_LCRH_FEN);
  runTo(60 * kUs);
  // A reference, so the check at the end of the test sees the fourth entry without fetching the
  // list again.
  const auto& line = uart.transmitted();
  ASSERT_EQ(line.size(), 3u);
  EXPECT_FALSE(line[0].isBreak);
  EXPECT_TRUE(line[1].isBreak);
  EXPECT_EQ(line[1].value, 0);
  EXPECT_EQ(line[1].start, 10 * kUs) << "the break starts when 0x58 has left";
  EXPECT_EQ(line[1].end, 50 * kUs);
  EXPECT_EQ(line[2].value, 0x59);
  EXPECT_EQ(line[2].start, 50 * kUs);

  // A break cleared before the character in progress ends never shows.
  wr(UART_O_DR, 0x5A);
  // Set and cleared at the same instant, while 0x5A is still going out. The list must grow by that
  // byte alone, with no break entry.
  wr(UART_O_LCRH, UART_LCRH_WLEN_8 | UART_LCRH_FEN | UART_LCRH_BRK);
  wr(UART_O_LCRH, UART_LCRH_WLEN_8 | UART_LCRH_FEN);
  runTo(80 * kUs);
  ASSERT_EQ(line.size(), 4u);
  EXPECT_EQ(line[3].value, 0x5A);
}

TEST_F(UartModel, LoopedBackBreakGivesOneZeroCharacterWithBreakAndFramingErrors) {
  setUp(UART_LCRH_WLEN_8 | UART_LCRH_FEN, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE | UART_CTL_LBE);
  wr(UART_O_IM, UART_IM_BEIM);
  // The transmitter is idle, so the line goes low at once. A whole 8N1 frame of low has passed at
  // 10 us, which is when the receiver can tell a break.
  wr(UART_O_LCRH, UART_LCRH_WLEN_8 | UART_LCRH_FEN | UART_LCRH_BRK);
  runTo(10 * kUs - 1);
  EXPECT_EQ(uart.rxFifoCount(), 0u);
  EXPECT_FALSE(lines.level);
  runTo(10 * kUs);
  EXPECT_TRUE(lines.level) << "BEIM unmasks the break interrupt";
  EXPECT_TRUE(raw(UART_RIS_BERIS | UART_RIS_FERIS));
  runTo(45 * kUs);
  EXPECT_EQ(uart.rxFifoCount(), 1u) << "one character however long the break";
  wr(UART_O_LCRH, UART_LCRH_WLEN_8 | UART_LCRH_FEN);
  wr(UART_O_DR, 0x55);
  runTo(55 * kUs);
  EXPECT_EQ(drain(), (std::vector<std::uint32_t>{UART_DR_BE | UART_DR_FE, 0x55}));
  // The break character was read first and the plain 0x55 after it, so its errors no longer show.
  EXPECT_EQ(rd(UART_O_RSR), 0u) << "RSR follows the character read last";
  EXPECT_TRUE(uart.transmitted().empty());
  // Clearing the break bit is enough to drop the line, because the framing error that stays in the
  // raw status is not unmasked.
  wr(UART_O_ICR, UART_ICR_BEIC);
  EXPECT_FALSE(lines.level);
  EXPECT_TRUE(raw(UART_RIS_FERIS));
}

TEST_F(UartModel, ALoopedBackLowShorterThanAFrameIsTheCharacterItMakes) {
  // One bit a microsecond; each bit is sampled in its middle.
  const struct {
    const char* what;
    std::uint32_t lcrh;
    // Samples fall at 0.5, 1.5, 2.5 us and so on. A low of 3.2 us covers the start bit and two
    // data bits, giving 0xFC. One of 4.2 us gives 0xF8, whose five ones make a high parity bit
    // right for even and wrong for odd. At 0.3 us the start bit already samples high, so there is
    // no character.
    Picos low;
    std::vector<std::uint32_t> received;
  } cases[] = {
      {"shorter than half a bit", UART_LCRH_WLEN_8, kUs * 3 / 10, {}},
      {"three bits low", UART_LCRH_WLEN_8, kUs * 32 / 10, {0xFC}},
      {"low through the stop bit's sample", UART_LCRH_WLEN_8, kUs * 97 / 10, {UART_DR_FE}},
      {"8E1, parity bit high and right", UART_LCRH_WLEN_8 | UART_LCRH_PEN | UART_LCRH_EPS, kUs * 42 / 10, {0xF8}},
      {"8O1, parity bit high and wrong", UART_LCRH_WLEN_8 | UART_LCRH_PEN, kUs * 42 / 10, {0xF8 | UART_DR_PE}},
      {"8E1, parity bit low and right", UART_LCRH_WLEN_8 | UART_LCRH_PEN | UART_LCRH_EPS, kUs * 97 / 10, {0}},
      {"stick parity 1, sampled low", UART_LCRH_WLEN_8 | UART_LCRH_PEN | UART_LCRH_SPS, kUs * 97 / 10, {UART_DR_PE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uart.reset();
    setUp(c.lcrh | UART_LCRH_FEN, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE | UART_CTL_LBE);
    const Picos t0 = timeline.now();
    wr(UART_O_LCRH, c.lcrh | UART_LCRH_FEN | UART_LCRH_BRK);
    runTo(t0 + c.low);
    wr(UART_O_LCRH, c.lcrh | UART_LCRH_FEN);
    runTo(t0 + 20 * kUs);
    EXPECT_EQ(drain(), c.received);
    // Even the 9.7 us lows are shorter than a whole frame, so they must not count as a break.
    EXPECT_FALSE(raw(UART_RIS_BERIS));
  }
}

TEST_F(UartModel, InjectedLineErrorsShowInDataStatusAndRawInterrupts) {
  const struct {
    const char* what;
    Uart::LineError error;
    std::uint32_t lcrh;
    std::vector<std::uint32_t> received;  // the error, then a plain 0x21 after it
    std::uint32_t rsr;                     // after reading them
    std::uint32_t ris;
    // When the plain character ends, counted from t0. The error takes its own line time first: one
    // frame, or two for the break, so 20 + 10 = 30 us there. A parity frame has 11 bits, hence 22.
    Picos plainEnds;
  } cases[] = {
      {"framing", Uart::LineError::Framing, UART_LCRH_WLEN_8, {0xFF | UART_DR_FE, 0x21}, 0, UART_RIS_FERIS, 20 * kUs},
      {"framing, 7 bits", Uart::LineError::Framing, UART_LCRH_WLEN_7, {0x7F | UART_DR_FE, 0x21}, 0, UART_RIS_FERIS,
       18 * kUs},
      {"parity", Uart::LineError::Parity, UART_LCRH_WLEN_8 | UART_LCRH_PEN, {0xFF | UART_DR_PE, 0x21}, 0,
       UART_RIS_PERIS, 22 * kUs},
      {"parity while parity is off", Uart::LineError::Parity, UART_LCRH_WLEN_8, {0xFF, 0x21}, 0, 0, 20 * kUs},
      {"break, two frames low", Uart::LineError::Break, UART_LCRH_WLEN_8, {UART_DR_BE | UART_DR_FE, 0x21}, 0,
       UART_RIS_BERIS | UART_RIS_FERIS, 30 * kUs},
      {"overrun", Uart::LineError::Overrun, UART_LCRH_WLEN_8, {0x21 | UART_DR_OE}, UART_RSR_OE, UART_RIS_OERIS,
       20 * kUs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uart.reset();
    setUp(c.lcrh | UART_LCRH_FEN);
    const Picos t0 = timeline.now() + 5 * kUs;
    uart.sendErrorToChip(c.error, t0);
    // Given the same start as the error, so it has to queue behind it.
    uart.sendToChip({0x21}, t0);
    runTo(t0 + c.plainEnds - 1);
    // For the overrun this is 0: the lost character never enters the FIFO, and its mark arrives on
    // the next one, as 0x21 with the overrun bit.
    EXPECT_EQ(uart.rxFifoCount(), c.received.size() - 1) << "the plain character queues behind the error";
    runTo(t0 + c.plainEnds);
    // The mask leaves the four error interrupts, so other raw bits do not disturb the comparison.
    EXPECT_EQ(rd(UART_O_RIS) & 0x780u, c.ris);
    EXPECT_EQ(drain(), c.received);
    EXPECT_EQ(rd(UART_O_RSR), c.rsr);
  }
  // With no rate set, nobody hears the error.
  uart.reset();
  uart.sendErrorToChip(Uart::LineError::Framing, timeline.now());
  EXPECT_NO_THROW(runTo(timeline.now() + 100 * kUs));
  EXPECT_EQ(rd(UART_O_RIS), 0u);
}

TEST_F(UartModel, APeersBreakReachesAnotherUartAsItsLineCarriedIt) {
  // The peer hears what this UART's line carries, each byte or break as
  // soon as it has been seen whole.
  Uart peer{1, 0x4000D000, 6, kPeriphUart0, ctx};
  const auto setUpPeer = [&] {
    peer.write(UART_O_IBRD, 1, 4);
    peer.write(UART_O_LCRH, UART_LCRH_WLEN_8 | UART_LCRH_FEN, 4);
    peer.write(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE, 4);
  };
  // The start passed on already lies in the past, since a byte is reported when its frame ends.
  // The peer is given the line's original timing, not the time of the report.
  uart.setTransmitObserver([&](const Uart::LineByte& b) {
    if (b.isBreak) {
      peer.sendBreakToChip(b.start, b.end - b.start);
    } else {
      peer.sendToChip({b.value}, b.start);
    }
  });
  const struct {
    const char* what;
    Picos low;
    std::vector<std::uint32_t> received;  // then the 0x41 sent after it
  } cases[] = {
      {"three frames", 30 * kUs, {UART_DR_BE | UART_DR_FE, 0x41}},
      {"one frame", 10 * kUs, {UART_DR_BE | UART_DR_FE, 0x41}},
      {"three bits", kUs * 32 / 10, {0xFC, 0x41}},
      {"a glitch", kUs * 3 / 10, {0x41}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uart.reset();
    peer.reset();
    setUp();
    setUpPeer();
    const Picos t0 = timeline.now();
    wr(UART_O_LCRH, UART_LCRH_WLEN_8 | UART_LCRH_FEN | UART_LCRH_BRK);
    // Written while the break is on, so it waits and goes out once the line is released.
    wr(UART_O_DR, 0x41);
    runTo(t0 + c.low);
    wr(UART_O_LCRH, UART_LCRH_WLEN_8 | UART_LCRH_FEN);
    runTo(t0 + c.low + 40 * kUs);
    // A break is reported only if the line was low for at least a whole 10 us frame; the two
    // shorter cases must not raise it.
    EXPECT_EQ(peer.read(UART_O_RIS, 4) & UART_RIS_BERIS, c.low >= 10 * kUs ? UART_RIS_BERIS : 0u);
    std::vector<std::uint32_t> got;
    while (!(peer.read(UART_O_FR, 4) & UART_FR_RXFE)) got.push_back(peer.read(UART_O_DR, 4));
    EXPECT_EQ(got, c.received);
  }
  // The observer refers to peer, a local that is destroyed before the fixture's uart, so it is
  // taken off first.
  uart.setTransmitObserver({});
  // A break of no length is refused at the call itself.
  EXPECT_THROW(peer.sendBreakToChip(0, 0), std::invalid_argument);
}

// A window bounds what transmitted() keeps over a long run; the observer
// still sees every byte.
TEST_F(UartModel, TransmittedWindowKeepsTheLatestBytesAndTheObserverSeesAll) {
  setUp();
  unsigned seen = 0;
  uart.setTransmitObserver([&](const Uart::LineByte&) { ++seen; });
  const struct {
    std::size_t window;
    std::size_t keptMin;
    // Up to twice the window may be held, so the list need not be trimmed at each byte. A window
    // of 0 keeps nothing.
    std::size_t keptMax;
  } cases[] = {{0, 0, 0}, {3, 3, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "window " << c.window);
    uart.clearTransmitted();
    uart.setTransmittedWindow(c.window);
    seen = 0;
    for (std::uint32_t i = 0; i < 40; ++i) {
      wr(UART_O_DR, i);
      runTo(timeline.now() + 10 * kUs);
    }
    EXPECT_EQ(seen, 40u);
    const auto& kept = uart.transmitted();
    EXPECT_GE(kept.size(), c.keptMin);
    EXPECT_LE(kept.size(), c.keptMax);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // The last of the 40 values is 39. With 3 kept they are 37, 38 and 39; with 6 they begin at
      // 34.
      EXPECT_EQ(kept[i].value, 40 - kept.size() + i) << "kept byte " << i << " is not among the latest";
    }
  }
}

TEST_F(UartModel, InterruptLineIsRawStatusAndMask) {
  setUp();
  wr(UART_O_IFLS, UART_IFLS_RX1_8);
  uart.sendToChip({1, 2}, 0);
  runTo(20 * kUs);
  EXPECT_TRUE(raw(UART_RIS_RXRIS));
  EXPECT_EQ(rd(UART_O_MIS), 0u);
  EXPECT_FALSE(lines.level);
  // The raw bit has been set since 20 us. Unmasking it raises the line at once, with no further
  // character.
  wr(UART_O_IM, UART_IM_RXIM);
  EXPECT_EQ(rd(UART_O_MIS), UART_MIS_RXMIS);
  EXPECT_TRUE(lines.level);
  wr(UART_O_ICR, UART_ICR_RXIC);
  EXPECT_FALSE(lines.level);
}

TEST_F(UartModel, BadAccessesAreFaultsNamingTheAddress) {
  const struct {
    const char* what;
    // Takes the fixture by reference, which is why its members are public: a test class derived
    // from it could not reach protected ones through a UartModel&.
    std::function<void(UartModel&)> access;
    // The register the fault blames, not always the one written: transmitting with no divisor is
    // set off by a write to DR at 0x4000C000 but has to name 0x4000C024.
    const char* address;
  } cases[] = {
      {"read with the clock off", [](UartModel& t) { t.clock.clocked = false; t.rd(UART_O_FR); }, "0x4000C018"},
      {"write with the clock off", [](UartModel& t) { t.clock.clocked = false; t.wr(UART_O_DR, 1); }, "0x4000C000"},
      {"unmodelled read", [](UartModel& t) { t.rd(0x008); }, "0x4000C008"},
      {"unmodelled write", [](UartModel& t) { t.wr(0x100, 0); }, "0x4000C100"},
      {"write to RIS", [](UartModel& t) { t.wr(UART_O_RIS, UART_RIS_RXRIS); }, "0x4000C03C"},
      {"write to an ID register", [](UartModel& t) { t.wr(0xFE0, 0); }, "0x4000CFE0"},
      {"flow control", [](UartModel& t) { t.wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_RTSEN); }, "0x4000C030"},
      {"reserved FIFO level", [](UartModel& t) { t.wr(UART_O_IFLS, 5); }, "0x4000C034"},
      {"DMA", [](UartModel& t) { t.wr(UART_O_DMACTL, UART_DMACTL_RXDMAE); }, "0x4000C048"},
      {"reserved clock source", [](UartModel& t) { t.wr(UART_O_CC, 1); }, "0x4000CFC8"},
      {"transmit with no divisor", [](UartModel& t) { t.wr(UART_O_CTL, UART_CTL_UARTEN | UART_CTL_TXE); t.wr(UART_O_DR, 1); }, "0x4000C024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first two cases leave the clock off, so it is turned on again before the reset.
    clock.clocked = true;
    uart.reset();
    try {
      c.access(*this);
      // Reached only if the access did not throw. An exception of another type is not caught here
      // and fails the test by itself.
      ADD_FAILURE() << "no fault";
    } catch (const ModelFault& e) {
      EXPECT_NE(std::string(e.what()).find(c.address), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("UART0"), std::string::npos) << e.what();
    }
  }
  clock.clocked = true;
  EXPECT_EQ(rd(UART_O_ICR), 0u) << "the write-one-to-clear ICR reads as zero, as on the chip";
}

}  // namespace
}  // namespace bench
