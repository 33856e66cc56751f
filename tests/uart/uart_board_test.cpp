// UART0 on a running board: raw registers against the driver operations,
// line timing, the receive and time-out interrupts, and the ROM forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip/uart.h"
#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/pin_map.h"
#include "driverlib/rom.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "hw/hw_reg.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_uart.h"
#include "runner/board.h"

namespace {

using bench::Board;
using bench::Picos;
using bench::picosFromMicros;
using bench::picosFromMillis;
using bench::Program;
using bench::Uart;

// Eight data bits, one stop bit and no parity, so a byte takes 10 bit times with its start bit.
// The divisor test also compares this value with what the driver reads back.
constexpr std::uint32_t kConfig8N1 = UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE;
// 8N1 at 115200 baud: 10 bits a byte, 86.8 us.
constexpr double kByteSeconds115200 = 10.0 / 115200.0;

// Drops the start and end times from the line record, so byte content can be compared as plain
// vectors while the tests check timing separately.
std::vector<std::uint8_t> Values(const std::vector<Uart::LineByte>& line) {
  std::vector<std::uint8_t> v;
  for (const auto& b : line) {
    v.push_back(b.value);
  }
  return v;
}

void EnableUart0Pins(void) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
  // A peripheral's clock needs a few cycles after it is enabled, and touching the UART's registers
  // before it reports ready would fault, so the configuration calls must stay behind this loop.
  while (!SysCtlPeripheralReady(SYSCTL_PERIPH_UART0)) {
  }
  GPIOPinConfigure(GPIO_PA0_U0RX);
  GPIOPinConfigure(GPIO_PA1_U0TX);
  GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
}

// UART0 at 115200 baud from the 16 MHz precision oscillator, by the driver.
void ConfigureUart0(void) {
  EnableUart0Pins();
  UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
  // The driver takes the UART clock rate on trust and computes the divisors from it, so 16000000
  // has to match the source selected on the line above. Changing one without the other gives a
  // wrong baud rate.
  UARTConfigSetExpClk(UART0_BASE, 16000000, 115200, kConfig8N1);
}

// Waits out the test. A delay loop costs virtual time as it runs, so how
// long the run takes on the host does not rest on the runner noticing that
// the program spins.
[[noreturn]] void IdleForever(void) {
  for (;;) {
    // Each pass of SysCtlDelay takes about 3 cycles, so this is roughly 3000 cycles, or 188 us at
    // 16 MHz.
    SysCtlDelay(1000);
  }
}

// Besides letters, the message holds a zero, all ones, a newline and a byte with just the top bit
// set. A path that stopped at zero, translated line ends or mishandled the sign bit would show up
// in the comparison.
const std::uint8_t g_pui8Message[] = {'U', 'A', 'R', 'T', 0x00, 0xFF, 0x0A, 0x80};

// Two independent boards send the same message, one through bare register writes and one through
// the driver, and their line records must agree. Eight bytes need about 0.7 ms, well within the 5
// ms each board runs.
TEST(UartBoard, RawRegistersAndTheDriverPutTheSameBytesOnTheLine) {
  Board raw;
  raw.start(Program{"raw", [] {
                      HWREG(SYSCTL_RCGCUART) |= 1;
                      while (!(HWREG(SYSCTL_PRUART) & 1)) {
                      }
                      // The UART is switched off while its clock source and divisors change, and
                      // is enabled again only by the last control write below.
                      HWREG(UART0_BASE + UART_O_CTL) = 0;
                      HWREG(UART0_BASE + UART_O_CC) = UART_CC_CS_PIOSC;
                      HWREG(UART0_BASE + UART_O_IBRD) = 8;   // 16 MHz / (16 x 115200) = 8.68
                      // The fraction is rounded to the nearest 64th: 0.6806 x 64 = 43.56, giving
                      // 44. The resulting rate is 16 MHz / (16 x 8.6875), about 115108 baud.
                      HWREG(UART0_BASE + UART_O_FBRD) = 44;  // 0.68 x 64
                      // This write must follow the two divisor writes, because the hardware takes
                      // over new IBRD and FBRD values only when LCRH is written.
                      HWREG(UART0_BASE + UART_O_LCRH) = UART_LCRH_WLEN_8 | UART_LCRH_FEN;
                      HWREG(UART0_BASE + UART_O_CTL) = UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE;
                      for (std::uint8_t b : g_pui8Message) {
                        while (HWREG(UART0_BASE + UART_O_FR) & UART_FR_TXFF) {
                        }
                        HWREG(UART0_BASE + UART_O_DR) = b;
                      }
                      IdleForever();
                    },
                    {}});
  Board driver;
  driver.start(Program{"driver", [] {
                         ConfigureUart0();
                         for (std::uint8_t b : g_pui8Message) {
                           UARTCharPut(UART0_BASE, b);
                         }
                         IdleForever();
                       },
                       {}});
  raw.runFor(picosFromMillis(5));
  driver.runFor(picosFromMillis(5));

  const auto& a = raw.chip().uart0().transmitted();
  const auto& b = driver.chip().uart0().transmitted();
  EXPECT_EQ(Values(a), std::vector<std::uint8_t>(std::begin(g_pui8Message), std::end(g_pui8Message)));
  EXPECT_EQ(Values(b), Values(a));
  ASSERT_FALSE(b.empty());
  // Durations are compared exactly, in picoseconds, so even a difference of one step in the
  // fractional divisor would fail.
  EXPECT_EQ(b[0].end - b[0].start, a[0].end - a[0].start) << "the same divisors";
  EXPECT_EQ(driver.chip().uart0().baud(), raw.chip().uart0().baud());
}

TEST(UartBoard, HundredBytesTakeTheirLineTimeAtEitherClockSource) {
  const struct {
    const char* source;
    std::uint32_t sysctlConfig;  // 0: keep the 16 MHz internal oscillator
    std::uint32_t uartSource;
  } cases[] = {
      {"PIOSC, system on the internal oscillator", 0, UART_CLOCK_PIOSC},
      {"system clock at 80 MHz",
       SYSCTL_SYSDIV_2_5 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ, UART_CLOCK_SYSTEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The program is a lambda without captures and can't read the loop's `c`, so the case reaches
    // it through statics. They must be set before the board starts.
    static std::uint32_t s_ui32Config, s_ui32Source;
    s_ui32Config = c.sysctlConfig;
    s_ui32Source = c.uartSource;
    Board board;
    board.start(Program{"hundred", [] {
                          if (s_ui32Config != 0) {
                            SysCtlClockSet(s_ui32Config);
                          }
                          EnableUart0Pins();
                          UARTClockSourceSet(UART0_BASE, s_ui32Source);
                          // PIOSC runs at 16 MHz whatever the system clock does, while the other
                          // source follows the system clock. The rate is therefore read after
                          // SysCtlClockSet has run.
                          const uint32_t ui32Clk = s_ui32Source == UART_CLOCK_PIOSC ? 16000000 : SysCtlClockGet();
                          UARTConfigSetExpClk(UART0_BASE, ui32Clk, 115200, kConfig8N1);
                          for (unsigned i = 0; i < 100; ++i) {
                            UARTCharPut(UART0_BASE, static_cast<unsigned char>(i));
                          }
                          IdleForever();
                        },
                        {}});
    board.runFor(picosFromMillis(20));
    const auto& line = board.chip().uart0().transmitted();
    ASSERT_EQ(line.size(), 100u);
    const double seconds = bench::secondsFromPicos(line.back().end - line.front().start);
    // One byte time of tolerance covers the divisor rounding: at 115108 baud the hundred bytes
    // take about 8.688 ms against the nominal 8.681 ms.
    EXPECT_NEAR(seconds, 100 * kByteSeconds115200, kByteSeconds115200);
    for (std::size_t i = 1; i < line.size(); ++i) {
      // Exact equality holds only if the program refills the FIFO faster than the line empties it.
      // A late put would leave idle time between two bytes.
      ASSERT_EQ(line[i].start, line[i - 1].end) << "byte " << i << " follows without a gap";
      ASSERT_EQ(line[i].value, i);
    }
  }
}

// Expected divisors are clock / (16 x baud), with the fraction in rounded 64ths. For 80 MHz and
// 115200 baud that is 43.403, so 43 and 0.403 x 64 = 25.8, rounded to 26. At 16 MHz and 2000000
// baud the quotient would be 0.5, below the minimum of 1, so the high-speed mode divides by 8
// instead and the integer part becomes 1.
TEST(UartBoard, ConfigSetExpClkProgramsTheDivisors) {
  const struct {
    std::uint32_t clockHz;
    std::uint32_t baud;
    std::uint32_t ibrd;
    std::uint32_t fbrd;
    bool highSpeed;
  } cases[] = {
      {16000000, 115200, 8, 44, false}, {80000000, 115200, 43, 26, false}, {16000000, 9600, 104, 11, false},
      {80000000, 1000000, 5, 0, false}, {16000000, 2000000, 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.clockHz) + " Hz, " + std::to_string(c.baud) + " baud");
    // The first two carry the case into the captureless program, and the last two carry the
    // driver's read-back out to the checks after the run.
    static std::uint32_t s_ui32Clock, s_ui32Baud, s_ui32ReadBaud, s_ui32ReadConfig;
    s_ui32Clock = c.clockHz;
    s_ui32Baud = c.baud;
    Board board;
    board.start(Program{"divisors", [] {
                          EnableUart0Pins();
                          UARTConfigSetExpClk(UART0_BASE, s_ui32Clock, s_ui32Baud, kConfig8N1);
                          UARTConfigGetExpClk(UART0_BASE, s_ui32Clock, &s_ui32ReadBaud, &s_ui32ReadConfig);
                          IdleForever();
                        },
                        {}});
    board.runFor(picosFromMillis(1));
    Uart& uart = board.chip().uart0();
    EXPECT_EQ(uart.read(UART_O_IBRD, 4), c.ibrd);
    EXPECT_EQ(uart.read(UART_O_FBRD, 4), c.fbrd);
    EXPECT_EQ((uart.read(UART_O_CTL, 4) & UART_CTL_HSE) != 0, c.highSpeed);
    EXPECT_EQ(uart.read(UART_O_CTL, 4) & 0x301u, 0x301u) << "enabled, transmitter and receiver on";
    EXPECT_EQ(uart.read(UART_O_LCRH, 4), UART_LCRH_WLEN_8 | UART_LCRH_FEN);
    // The rate read back comes from the rounded divisors, so it is close to the requested one but
    // seldom equal: 8 and 44/64 give about 115108 for 115200. One percent allows for that.
    EXPECT_NEAR(s_ui32ReadBaud, c.baud, c.baud / 100.0);
    EXPECT_EQ(s_ui32ReadConfig, kConfig8N1);
  }
}

TEST(UartBoard, ReconfiguringWaitsForTheLastByteToLeave) {
  Board board;
  board.start(Program{"rebaud", [] {
                        ConfigureUart0();
                        UARTCharPut(UART0_BASE, 'a');
                        UARTCharPut(UART0_BASE, 'b');
                        // Both bytes are still queued or on the line when this call starts. The
                        // driver waits for the UART to stop being busy before it disables it and
                        // changes the divisors; without that wait 'b' would be cut short or sent
                        // at 9600 baud.
                        UARTConfigSetExpClk(UART0_BASE, 16000000, 9600, kConfig8N1);
                        UARTCharPut(UART0_BASE, 'c');
                        IdleForever();
                      },
                      {}});
  board.runFor(picosFromMillis(5));
  const auto& line = board.chip().uart0().transmitted();
  ASSERT_EQ(Values(line), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  // The 1 us tolerance absorbs divisor rounding, about 0.07 us a byte here, yet is far below the
  // difference between the two rates, 87 us against 1042 us.
  EXPECT_NEAR(bench::secondsFromPicos(line[1].end - line[1].start), kByteSeconds115200, 1e-6)
      << "'b' left whole at the old rate";
  EXPECT_NEAR(bench::secondsFromPicos(line[2].end - line[2].start), 10.0 / 9600, 1e-6);
  EXPECT_GE(line[2].start, line[1].end);
}

TEST(UartBoard, NonBlockingPutStopsAtAFullFifo) {
  static std::uint32_t s_ui32Accepted;
  Board board;
  board.start(Program{"burst", [] {
                        ConfigureUart0();
                        s_ui32Accepted = 0;
                        // The twenty attempts finish well within the 87 us of the first byte, so
                        // no place frees up meanwhile. The first byte moves on to the shift
                        // register, the next sixteen fill the FIFO and the last three are refused.
                        for (unsigned i = 0; i < 20; ++i) {
                          if (UARTCharPutNonBlocking(UART0_BASE, static_cast<unsigned char>(i))) {
                            ++s_ui32Accepted;
                          }
                        }
                        IdleForever();
                      },
                      {}});
  board.runFor(picosFromMillis(5));
  EXPECT_EQ(s_ui32Accepted, 17u) << "16 in the FIFO and one in the shift register";
  EXPECT_EQ(board.chip().uart0().transmitted().size(), 17u);
}

// Receive interrupts: what each one saw, and when it ran.
Board* g_pBoard = nullptr;
// Written by the interrupt handler and polled by the tests' predicates, hence volatile. It also
// tells how many entries of the arrays below are valid, up to their size of 8.
volatile std::uint32_t g_ui32Interrupts = 0;
std::uint32_t g_pui32Status[8];
std::uint32_t g_pui32Drained[8];
Picos g_pTimes[8];
std::vector<std::uint8_t> g_vReceived;

// Shared body of both handlers; the clear function is a parameter so that the driver and ROM forms
// are recorded identically. The entry time is taken first, before the register accesses and the
// drain add to it.
void RecordInterrupt(void (*pfnClear)(uint32_t, uint32_t)) {
  const Picos entered = g_pBoard->now();
  const uint32_t ui32Status = UARTIntStatus(UART0_BASE, true);
  // Clearing comes before the drain, so an interrupt condition raised by characters arriving
  // during the drain stays pending instead of being wiped out.
  pfnClear(UART0_BASE, ui32Status);
  uint32_t ui32Drained = 0;
  while (UARTCharsAvail(UART0_BASE)) {
    // The driver returns error flags above the data byte; the cast keeps the low eight bits.
    g_vReceived.push_back(static_cast<std::uint8_t>(UARTCharGetNonBlocking(UART0_BASE)));
    ++ui32Drained;
  }
  const uint32_t n = g_ui32Interrupts;
  // Interrupts past the eighth are still counted but leave no details, which keeps the writes
  // inside the arrays.
  if (n < 8) {
    g_pui32Status[n] = ui32Status;
    g_pui32Drained[n] = ui32Drained;
    g_pTimes[n] = entered;
  }
  // The count goes up last, so a predicate that sees the new value finds the matching entry
  // already filled in.
  g_ui32Interrupts = n + 1;
}

void UartTestIntHandler(void) { RecordInterrupt(UARTIntClear); }

void UartRomIntHandler(void) { RecordInterrupt(ROM_UARTIntClear); }

// Each test case normally runs in a process of its own; this keeps a run of
// the whole executable in one process honest too.
void ResetReceiveRecord(Board& board) {
  // Must run before the board starts, because the handler reads the time through this pointer. The
  // arrays keep old values, so an entry means something only once the count has passed its index.
  g_pBoard = &board;
  g_ui32Interrupts = 0;
  g_vReceived.clear();
}

void ReceiverMain(void) {
  ConfigureUart0();
  // Level 4/8 is half of the 16-character FIFO, so the receive interrupt comes at eight
  // characters. Fewer than that are reported by the time-out interrupt, which is why both sources
  // are enabled.
  UARTFIFOLevelSet(UART0_BASE, UART_FIFO_TX4_8, UART_FIFO_RX4_8);
  UARTIntEnable(UART0_BASE, UART_INT_RX | UART_INT_RT);
  IntEnable(INT_UART0);
  IdleForever();
}

// Same receiver with the FIFO level and the interrupt enables going through the ROM table; clock,
// pins and baud rate are still set by the linked driver.
void ReceiverMainRom(void) {
  ConfigureUart0();
  ROM_UARTFIFOLevelSet(UART0_BASE, UART_FIFO_TX4_8, UART_FIFO_RX4_8);
  ROM_UARTIntEnable(UART0_BASE, UART_INT_RX | UART_INT_RT);
  ROM_IntEnable(INT_UART0);
  IdleForever();
}

// Eleven characters split into both kinds of interrupt: the first eight reach the FIFO level and
// are drained, and the other three stay below it until the line has been idle for 32 bit times.
TEST(UartBoard, ReceiveInterruptAtTheFifoLevelThenTimeoutAfter32IdleBits) {
  const struct {
    const char* form;
    void (*main)(void);
    void (*handler)(void);
  } cases[] = {{"driver", ReceiverMain, UartTestIntHandler}, {"ROM table", ReceiverMainRom, UartRomIntHandler}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Board board;
    ResetReceiveRecord(board);
    board.start(Program{"receiver", c.main, {{INT_UART0, c.handler}}});
    // Lets the program finish its setup and reach the idle loop, so the receiver is on before the
    // first start bit.
    board.runFor(picosFromMillis(1));
    const Picos t0 = board.now();
    board.chip().uart0().sendToChip({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, t0);

    // The UART's own rate (115108 baud) sets the times.
    const double bit = 1.0 / board.chip().uart0().baud();
    const Picos slack = picosFromMicros(5);

    ASSERT_TRUE(board.runUntil([] { return g_ui32Interrupts >= 1; }, picosFromMillis(5)));
    EXPECT_EQ(g_pui32Status[0], static_cast<std::uint32_t>(UART_INT_RX));
    EXPECT_EQ(g_pui32Drained[0], 8u) << "raised by the eighth character";
    // Eight characters of 10 bits end 80 bit times after t0, about 695 us. The interrupt can't
    // come earlier, and the slack above allows for interrupt entry.
    const Picos rxAt = t0 + bench::picosFromSeconds(80 * bit);
    EXPECT_GE(g_pTimes[0], rxAt);
    EXPECT_LE(g_pTimes[0], rxAt + slack);

    ASSERT_TRUE(board.runUntil([] { return g_ui32Interrupts >= 2; }, picosFromMillis(5)));
    EXPECT_EQ(g_pui32Status[1], static_cast<std::uint32_t>(UART_INT_RT));
    EXPECT_EQ(g_pui32Drained[1], 3u);
    // The last of eleven characters ends at bit 110 and the time-out counts 32 more, so the second
    // interrupt is due 142 bit times after t0, about 1234 us.
    const Picos rtAt = t0 + bench::picosFromSeconds((110 + 32) * bit);
    EXPECT_GE(g_pTimes[1], rtAt);
    EXPECT_LE(g_pTimes[1], rtAt + slack);
    EXPECT_EQ(g_vReceived, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    board.runFor(picosFromMillis(5));
    EXPECT_EQ(g_ui32Interrupts, 2u) << "nothing more without new characters";
    EXPECT_FALSE(board.chip().uart0().receiveOverrun());
  }
}

// The program's handler table is empty, so the interrupt can reach UartTestIntHandler only through
// the run-time registration. A single character stays below the FIFO level, so the time-out is the
// one source expected.
TEST(UartBoard, IntRegisterRoutesTheInterruptToTheHandler) {
  Board board;
  ResetReceiveRecord(board);
  board.start(Program{"registered", [] {
                        ConfigureUart0();
                        UARTIntEnable(UART0_BASE, UART_INT_RX | UART_INT_RT);
                        UARTIntRegister(UART0_BASE, UartTestIntHandler);  // also enables interrupt 21
                        IdleForever();
                      },
                      {}});
  board.runFor(picosFromMillis(1));
  board.chip().uart0().sendToChip({0x42}, board.now());
  ASSERT_TRUE(board.runUntil([] { return g_ui32Interrupts >= 1; }, picosFromMillis(5)));
  EXPECT_EQ(g_pui32Status[0], static_cast<std::uint32_t>(UART_INT_RT));
  EXPECT_EQ(g_vReceived, std::vector<std::uint8_t>{0x42});
}

TEST(UartBoard, BlockingGetAndPutEchoEachByteAsItArrives) {
  const struct {
    const char* form;
    void (*main)(void);
  } cases[] = {
      {"driver", [] {
         ConfigureUart0();
         for (;;) {
           UARTCharPut(UART0_BASE, static_cast<unsigned char>(UARTCharGet(UART0_BASE)));
         }
       }},
      {"ROM table", [] {
         ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
         ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
         while (!SysCtlPeripheralReady(SYSCTL_PERIPH_UART0)) {
         }
         ROM_GPIOPinConfigure(GPIO_PA0_U0RX);
         ROM_GPIOPinConfigure(GPIO_PA1_U0TX);
         ROM_GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
         ROM_UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
         ROM_UARTConfigSetExpClk(UART0_BASE, 16000000, 115200, kConfig8N1);
         ROM_UARTFIFOEnable(UART0_BASE);
         for (;;) {
           // Alternate the two get forms so both ROM slots are used.
           int32_t i32Char;
           // The result stays signed until it has been tested, because an empty FIFO is reported
           // as -1. Narrowing it to a character first would turn that into a valid-looking 0xFF.
           while ((i32Char = ROM_UARTCharGetNonBlocking(UART0_BASE)) < 0) {
           }
           ROM_UARTCharPut(UART0_BASE, static_cast<unsigned char>(i32Char));
           // The blocking get takes every second byte, so of the six sent, three pass through each
           // form.
           ROM_UARTCharPut(UART0_BASE, static_cast<unsigned char>(ROM_UARTCharGet(UART0_BASE)));
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Board board;
    board.start(Program{"echo", c.main, {}});
    board.runFor(picosFromMillis(1));
    Uart& uart = board.chip().uart0();
    const Picos t0 = board.now();
    uart.sendToChip({'h', 'e', 'l', 'l', 'o', '!'}, t0);
    board.runFor(picosFromMillis(3));
    const auto& line = uart.transmitted();
    EXPECT_EQ(Values(line), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '!'}));
    const Picos byteTime = bench::picosFromSeconds(10.0 / uart.baud());
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Byte i has fully arrived after i + 1 byte times, so byte 0 is due back about 87 us after
      // t0. Both directions run at the same rate, so each echo ends about when the next byte
      // arrives and no backlog builds up.
      const Picos arrived = t0 + (i + 1) * byteTime;
      // Times are in picoseconds, so 5e6 is 5 us.
      EXPECT_NEAR(static_cast<double>(line[i].start), static_cast<double>(arrived), 5e6)
          << "byte " << i << " goes back out within 5 us of arriving";
    }
  }
}

}  // namespace
