// The system control, GPIO, interrupt and ROM driver operations running on
// a board: they drive the chip's registers as a datasheet sequence would.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chip/gpio.h"
#include "chip/scs.h"
#include "chip/sysctl.h"
#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/pin_map.h"
#include "driverlib/rom.h"
#include "driverlib/sysctl.h"
#include "hw/hw_reg.h"
#include "inc/hw_gpio.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "runner/board.h"

namespace {

using bench::Board;
using bench::Picos;
using bench::picosFromMillis;
using bench::Program;

// --- Programs under test ----------------------------------------------------

// The console and CAN pins of the demos and the LED/button port of the
// node application, set up three ways.
void SetupPinsByDriver(void) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOE);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);
  // Only port F, the last port enabled, is polled. Touching a port whose clock is still gated
  // raises a fault on the board, so no pin call may move above this loop.
  while (!SysCtlPeripheralReady(SYSCTL_PERIPH_GPIOF)) {
  }
  GPIOPinConfigure(GPIO_PA0_U0RX);
  GPIOPinConfigure(GPIO_PA1_U0TX);
  GPIOPinConfigure(GPIO_PE4_CAN0RX);
  GPIOPinConfigure(GPIO_PE5_CAN0TX);
  GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
  GPIOPinTypeCAN(GPIO_PORTE_BASE, GPIO_PIN_4 | GPIO_PIN_5);
  GPIOPinTypeGPIOOutput(GPIO_PORTF_BASE, 0x0E);
  // PF0 is still locked here, so of the 0x11 written for digital enable and pull-up only the PF4
  // bit, 0x10, takes effect. The test counts on that: it expects den 0x1E and pur 0x10.
  GPIOPinTypeGPIOInput(GPIO_PORTF_BASE, 0x11);
  GPIOPadConfigSet(GPIO_PORTF_BASE, 0x11, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD_WPU);
}

// Only the calls with the ROM_ prefix go through the ROM. Port F's pin types and pads use the same
// linked driver calls as SetupPinsByDriver, so for port F this route exercises just the ROM clock
// enable.
void SetupPinsThroughRom(void) {
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOE);
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);
  while (!SysCtlPeripheralReady(SYSCTL_PERIPH_GPIOF)) {
  }
  ROM_GPIOPinConfigure(GPIO_PA0_U0RX);
  ROM_GPIOPinConfigure(GPIO_PA1_U0TX);
  ROM_GPIOPinConfigure(GPIO_PE4_CAN0RX);
  ROM_GPIOPinConfigure(GPIO_PE5_CAN0TX);
  ROM_GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
  ROM_GPIOPinTypeCAN(GPIO_PORTE_BASE, GPIO_PIN_4 | GPIO_PIN_5);
  GPIOPinTypeGPIOOutput(GPIO_PORTF_BASE, 0x0E);
  GPIOPinTypeGPIOInput(GPIO_PORTF_BASE, 0x11);
  GPIOPadConfigSet(GPIO_PORTF_BASE, 0x11, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD_WPU);
}

// The same set-up as a datasheet describes it, register by register.
void SetupPinsByRegisters(void) {
  HWREG(SYSCTL_RCGCGPIO) |= 0x31;  // ports A, E, F
  while ((HWREG(SYSCTL_PRGPIO) & 0x20) == 0) {
  }
  // PCTL holds four bits per pin, so PA0 and PA1 share the low byte and 0x11 selects function 1
  // for both. The field is cleared first because an OR alone would mix in old bits.
  HWREG(GPIO_PORTA_BASE + GPIO_O_PCTL) = (HWREG(GPIO_PORTA_BASE + GPIO_O_PCTL) & ~0xFFu) | 0x11;
  HWREG(GPIO_PORTE_BASE + GPIO_O_PCTL) =
      (HWREG(GPIO_PORTE_BASE + GPIO_O_PCTL) & ~0x00FF0000u) | 0x00880000;
  // PCTL is written before AFSEL so that the pins are never handed to an alternate function that
  // has not been chosen yet.
  HWREG(GPIO_PORTA_BASE + GPIO_O_AFSEL) |= 0x03;
  HWREG(GPIO_PORTA_BASE + GPIO_O_DEN) |= 0x03;
  HWREG(GPIO_PORTE_BASE + GPIO_O_AFSEL) |= 0x30;
  HWREG(GPIO_PORTE_BASE + GPIO_O_DEN) |= 0x30;
  HWREG(GPIO_PORTF_BASE + GPIO_O_DIR) |= 0x0E;
  HWREG(GPIO_PORTF_BASE + GPIO_O_DEN) |= 0x1F;  // PF0 is locked: not committed
  HWREG(GPIO_PORTF_BASE + GPIO_O_PUR) |= 0x11;
}

// Number of g_pui32Configs entries that ClockProgram applies, at most 4. Zero leaves the reset
// clock running.
volatile uint32_t g_ui32ConfigCount;
uint32_t g_pui32Configs[4];
volatile uint32_t g_ui32ReportedClock;

void ClockProgram(void) {
  for (uint32_t ui32Idx = 0; ui32Idx < g_ui32ConfigCount; ui32Idx++) {
    SysCtlClockSet(g_pui32Configs[ui32Idx]);
  }
  g_ui32ReportedClock = SysCtlClockGet();
}

volatile uint32_t g_ui32DelayCount;

// PF1 high for the length of one delay.
void DelayProgram(void) {
  // The clock is set before anything is timed, since SysCtlDelay counts processor cycles and its
  // length in seconds follows from the frequency.
  SysCtlClockSet(g_pui32Configs[0]);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);
  while (!SysCtlPeripheralReady(SYSCTL_PERIPH_GPIOF)) {
  }
  GPIOPinTypeGPIOOutput(GPIO_PORTF_BASE, GPIO_PIN_1);
  // This write and the one after the delay make the only two output changes of the program. The
  // test takes the time between them as the length of the delay.
  GPIOPinWrite(GPIO_PORTF_BASE, GPIO_PIN_1, GPIO_PIN_1);
  SysCtlDelay(g_ui32DelayCount);
  GPIOPinWrite(GPIO_PORTF_BASE, GPIO_PIN_1, 0);
}

// GPIOPinRead cannot return -1 for the masks used below, so -1 means that the loop has not sampled
// yet.
volatile int32_t g_i32Button = -1;
volatile int32_t g_i32Leds = -1;

void PinDataProgram(void) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);
  while (!SysCtlPeripheralReady(SYSCTL_PERIPH_GPIOF)) {
  }
  GPIOPinTypeGPIOOutput(GPIO_PORTF_BASE, 0x0E);
  GPIOPinTypeGPIOInput(GPIO_PORTF_BASE, 0x10);
  GPIOPadConfigSet(GPIO_PORTF_BASE, 0x10, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD_WPU);
  GPIOPinWrite(GPIO_PORTF_BASE, 0x0E, 0xFF);  // only PF1-3 change
  GPIOPinWrite(GPIO_PORTF_BASE, GPIO_PIN_2, 0);
  for (;;) {
    // The result keeps its bit position: a high PF4 reads 0x10, not 1.
    g_i32Button = GPIOPinRead(GPIO_PORTF_BASE, GPIO_PIN_4);
    g_i32Leds = GPIOPinRead(GPIO_PORTF_BASE, 0x0E);
    // 100 counts are 300 cycles, about 19 microseconds at the 16 MHz reset clock, so the samples
    // refresh many times within each 1 ms step of the test.
    SysCtlDelay(100);
  }
}

volatile bool g_bReturnedFromLoader;

void SerialLoaderProgram(void) {
  ROM_UpdateUART();
  g_bReturnedFromLoader = true;
}

// Counts runs of PortFIntHandler, so an interrupt pended by software adds one just as a falling
// edge does.
volatile uint32_t g_ui32Edges;
// Mailbox from the test to the program: 1 pends the port F interrupt, 2 disables it, and other
// values do nothing. The loop sets it back to 0 so that a command acts once.
volatile uint32_t g_ui32Command;
volatile bool g_bArmed;
volatile bool g_bMaskedAtReset;
volatile bool g_bMaskedAfterDisable;

void PortFIntHandler(void) {
  // The latched edge has to be cleared in the port. Otherwise the interrupt line stays asserted
  // and the handler is entered again as soon as it returns.
  HWREG(GPIO_PORTF_BASE + GPIO_O_ICR) = GPIO_PIN_4;
  g_ui32Edges++;
}

// PF4 falling edges counted by a handler registered at run time; the test
// sends commands through g_ui32Command.
void ButtonInterruptProgram(void) {
  // Both master calls return whether interrupts were masked before the call, so this one is
  // expected to give false and the next one true.
  g_bMaskedAtReset = IntMasterDisable();
  g_bMaskedAfterDisable = IntMasterEnable();
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);
  while (!SysCtlPeripheralReady(SYSCTL_PERIPH_GPIOF)) {
  }
  GPIOPinTypeGPIOInput(GPIO_PORTF_BASE, GPIO_PIN_4);
  GPIOPadConfigSet(GPIO_PORTF_BASE, GPIO_PIN_4, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD_WPU);
  HWREG(GPIO_PORTF_BASE + GPIO_O_IM) = GPIO_PIN_4;
  // The handler goes into the vector table before the interrupt is enabled, so an early edge
  // cannot reach the default handler.
  IntRegister(INT_GPIOF, PortFIntHandler);
  IntEnable(INT_GPIOF);
  // Raised last, because the test waits for it before it inspects the vector table or drives the
  // pin.
  g_bArmed = true;
  for (;;) {
    const uint32_t ui32Command = g_ui32Command;
    g_ui32Command = 0;
    if (ui32Command == 1) {
      IntPendSet(INT_GPIOF);
    } else if (ui32Command == 2) {
      IntDisable(INT_GPIOF);
    }
    SysCtlDelay(100);
  }
}

// --- Helpers ------------------------------------------------------------------

constexpr std::uint32_t kGpioOffsets[] = {
    GPIO_O_DIR,  GPIO_O_IS,  GPIO_O_IBE, GPIO_O_IEV,  GPIO_O_IM,    GPIO_O_RIS, GPIO_O_AFSEL,
    GPIO_O_DR2R, GPIO_O_DR4R, GPIO_O_DR8R, GPIO_O_ODR, GPIO_O_PUR,  GPIO_O_PDR, GPIO_O_SLR,
    GPIO_O_DEN,  GPIO_O_LOCK, GPIO_O_CR,  GPIO_O_AMSEL, GPIO_O_PCTL, 0x3FC};

// Snapshot of one port's registers in kGpioOffsets order, so two vectors compare equal only if
// each listed register matches. It uses peek on the chip and runs no program code.
std::vector<std::uint32_t> portState(Board& board, char port) {
  std::vector<std::uint32_t> state;
  for (std::uint32_t offset : kGpioOffsets) {
    state.push_back(board.chip().gpio(port).peek(offset));
  }
  return state;
}

// Runs a program that must return within span. It returns void because ASSERT_EQ requires that,
// and a failed assertion leaves only this helper: the calling test carries on.
void runToEnd(Board& board, const char* name, void (*program)(void), Picos span = picosFromMillis(20)) {
  board.start(Program{name, [program] { program(); }, {}});
  board.runFor(span);
  ASSERT_EQ(board.halted(), std::optional<std::string>("the program returned")) << name;
}

// --- Tests --------------------------------------------------------------------

TEST(DriverOnBoard, PinSetupByDriverRomAndRawRegistersGivesTheSameRegisters) {
  // Each route gets a board of its own, so no register value set by one can hide something missing
  // in another.
  Board byDriver, byRom, byRegisters;
  runToEnd(byDriver, "driver", SetupPinsByDriver);
  runToEnd(byRom, "rom", SetupPinsThroughRom);
  runToEnd(byRegisters, "registers", SetupPinsByRegisters);

  for (char port : {'A', 'E', 'F'}) {
    SCOPED_TRACE(std::string("port ") + port);
    EXPECT_EQ(portState(byDriver, port), portState(byRegisters, port));
    EXPECT_EQ(portState(byRom, port), portState(byRegisters, port));
  }
  // And the registers hold what the pins need.
  const bench::GpioPort& a = byDriver.chip().gpio('A');
  const bench::GpioPort& e = byDriver.chip().gpio('E');
  const bench::GpioPort& f = byDriver.chip().gpio('F');
  EXPECT_EQ(a.afsel(), 0x03);
  EXPECT_EQ(a.den(), 0x03);
  EXPECT_EQ(a.pctl() & 0xFF, 0x11u);
  EXPECT_EQ(e.afsel(), 0x30);
  EXPECT_EQ(e.den(), 0x30);
  EXPECT_EQ(e.pctl() & 0x00FF0000, 0x00880000u);
  EXPECT_EQ(f.dir(), 0x0E);
  EXPECT_EQ(f.den(), 0x1E);
  EXPECT_EQ(f.pur(), 0x10);
  EXPECT_EQ(f.pinLevels() & 0x10, 0x10) << "PF4 pulled up";
  // The low digit of these IDs is the port's index from A: 0 is A, 4 is E and 5 is F. Port B,
  // index 1, was not enabled and must stay unclocked.
  for (std::uint32_t id : {0xF0000800u, 0xF0000804u, 0xF0000805u}) {
    EXPECT_TRUE(byDriver.chip().sysctl().peripheralClocked(id)) << std::hex << id;
  }
  EXPECT_FALSE(byDriver.chip().sysctl().peripheralClocked(0xF0000801));
}

TEST(DriverOnBoard, ClockSetAndClockGetAgreeWithTheChip) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> configs;
    std::uint32_t hz;
  };
  // The PLL cases divide 200 MHz: 200 / 2.5 = 80 and 200 / 4 = 50. The two-entry cases check that
  // the last configuration wins whatever ran before it. No case may list more than the 4 entries
  // g_pui32Configs holds.
  const Case cases[] = {
      {"PLL, divider 2.5, 16 MHz crystal", {0xC1000540}, 80000000},
      {"16 MHz crystal, undivided", {0x07803D40}, 16000000},
      {"reset state, no configuration", {}, 16000000},
      {"PLL, divider 4", {SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ}, 50000000},
      {"crystal divided by 2", {SYSCTL_SYSDIV_2 | SYSCTL_USE_OSC | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ}, 8000000},
      {"internal oscillator / 4", {SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_INT4}, 4000000},
      {"80 MHz, then back to the crystal", {0xC1000540, 0x07803D40}, 16000000},
      {"crystal, then 80 MHz", {0x07803D40, 0xC1000540}, 80000000},
      {"80 MHz twice", {0xC1000540, 0xC1000540}, 80000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui32ConfigCount = static_cast<uint32_t>(c.configs.size());
    for (std::size_t i = 0; i < c.configs.size(); ++i) {
      g_pui32Configs[i] = c.configs[i];
    }
    // Cleared so that the value reported in the previous case cannot satisfy this one.
    g_ui32ReportedClock = 0;
    Board board;
    runToEnd(board, "clock", ClockProgram);
    EXPECT_EQ(g_ui32ReportedClock, c.hz);
    EXPECT_EQ(board.chip().systemClockHz(), c.hz);
  }
}

TEST(DriverOnBoard, SysCtlDelayTakesThreeCyclesACount) {
  struct Case {
    std::uint32_t config;
    std::uint32_t count;
    double seconds;
  };
  // 3 * 5333333 = 15999999 cycles at 16 MHz is one cycle short of 1 s, and 3 * 20000000 = 60000000
  // cycles at 80 MHz is 0.75 s.
  for (const Case& c : {Case{0x07803D40, 5333333, 1.0}, Case{0xC1000540, 20000000, 0.75}}) {
    SCOPED_TRACE(testing::Message() << "config 0x" << std::hex << c.config);
    g_pui32Configs[0] = c.config;
    g_ui32DelayCount = c.count;
    Board board;
    std::vector<Picos> edges;
    // The observer is attached before the board starts so that the rising edge is not missed.
    board.chip().gpio('F').onOutputChange(
        [&edges](const bench::GpioPort::PinChange& change) { edges.push_back(change.when); });
    runToEnd(board, "delay", DelayProgram, bench::picosFromSeconds(1.1));
    ASSERT_EQ(edges.size(), 2u);
    const Picos span = edges[1] - edges[0];
    const std::uint32_t hz = board.chip().systemClockHz();
    // The product needs 128 bits: 60000000 cycles times 10^12 picoseconds is 6 * 10^19, above the
    // 64-bit limit of about 1.8 * 10^19. Dividing last keeps the precision.
    const Picos expected =
        static_cast<Picos>(static_cast<unsigned __int128>(3ull * c.count) * bench::kPicosPerSecond / hz);
    const Picos slack = 16 * bench::kPicosPerSecond / hz;  // a few register accesses
    EXPECT_GE(span, expected);
    EXPECT_LE(span, expected + slack);
    EXPECT_NEAR(bench::secondsFromPicos(span), c.seconds, 1e-6);
  }
}

TEST(DriverOnBoard, PinWriteAndReadTouchOnlyTheSelectedPins) {
  Board board;
  board.start(Program{"pins", [] { PinDataProgram(); }, {}});
  board.runFor(picosFromMillis(1));
  // PF1-3 were all set and then PF2 was cleared: 0x0E without 0x04 is 0x0A.
  EXPECT_EQ(board.chip().gpio('F').pinLevels() & 0x0E, 0x0A);
  EXPECT_EQ(g_i32Leds, 0x0A);
  EXPECT_EQ(g_i32Button, 0x10) << "released button reads its pull-up";

  board.chip().gpio('F').driveInput(GPIO_PIN_4, 0);  // pressed
  board.runFor(picosFromMillis(1));
  EXPECT_EQ(g_i32Button, 0);
  board.chip().gpio('F').releaseInput(GPIO_PIN_4);
  board.runFor(picosFromMillis(1));
  EXPECT_EQ(g_i32Button, 0x10);
}

TEST(DriverOnBoard, RomUpdateUartHaltsTheBoard) {
  Board board;
  board.start(Program{"loader", [] { SerialLoaderProgram(); }, {}});
  board.runFor(picosFromMillis(1));
  // The halt reason differs from the one for a returning program, which shows that the board
  // stopped inside the ROM call.
  EXPECT_EQ(board.halted(), std::optional<std::string>("ROM serial boot loader (UART) entered"));
  EXPECT_FALSE(g_bReturnedFromLoader);
}

TEST(DriverOnBoard, RegisteredHandlerRunsOnEdgesAndSoftwarePending) {
  Board board;
  board.start(Program{"button", [] { ButtonInterruptProgram(); }, {}});
  ASSERT_TRUE(board.runUntil([] { return g_bArmed; }, picosFromMillis(5)));
  EXPECT_FALSE(g_bMaskedAtReset);
  EXPECT_TRUE(g_bMaskedAfterDisable);

  // The vector table now lives in SRAM, copied from flash.
  bench::Tm4c123& chip = board.chip();
  const std::uint32_t vtor = chip.scs().vtor();
  ASSERT_TRUE(chip.sram().contains(vtor, 4 * NUM_INTERRUPTS));
  // The vector table offset register needs a table of this size aligned to 1024 bytes.
  EXPECT_EQ(vtor % 1024, 0u);
  EXPECT_EQ(chip.sram().word(vtor + 4), chip.flash().word(4)) << "reset vector copied";
  EXPECT_TRUE(chip.code().hasEntry(chip.sram().word(vtor + 4 * INT_GPIOF)));
  // INT_GPIOF counts the 16 system exception vectors and the NVIC's own numbering does not: 46 -
  // 16 = 30.
  EXPECT_TRUE(chip.scs().enabled(INT_GPIOF - 16));

  chip.gpio('F').driveInput(GPIO_PIN_4, 0);
  board.runFor(picosFromMillis(1));
  EXPECT_EQ(g_ui32Edges, 1u);
  // The rising edge is not counted, but the pin has to go high again or the later drive to 0 would
  // make no falling edge.
  chip.gpio('F').releaseInput(GPIO_PIN_4);

  g_ui32Command = 1;  // IntPendSet
  board.runFor(picosFromMillis(1));
  EXPECT_EQ(g_ui32Edges, 2u);

  g_ui32Command = 2;  // IntDisable
  board.runFor(picosFromMillis(1));
  EXPECT_FALSE(chip.scs().enabled(INT_GPIOF - 16));
  chip.gpio('F').driveInput(GPIO_PIN_4, 0);
  board.runFor(picosFromMillis(1));
  // The third falling edge leaves the count at 2, because a disabled interrupt can become pending
  // but does not run its handler.
  EXPECT_EQ(g_ui32Edges, 2u);
  EXPECT_TRUE(chip.scs().pending(INT_GPIOF - 16)) << "the edge waits in the NVIC";
}

// Mask 0xFF becomes address offset 0xFF << 2 = 0x3FC, which gives the 0x400253FC expected below.
void ReadGatedPort(void) { (void)GPIOPinRead(GPIO_PORTF_BASE, 0xFF); }
void ReadReservedSysCtl(void) { (void)static_cast<uint32_t>(HWREG(SYSCTL_BASE + 0x0D0)); }
void WriteRom(void) { HWREG(ROM_APITABLE) = 0; }

TEST(DriverOnBoard, GatedOrUnmodelledAccessFailsNamingTheAddress) {
  struct Case {
    const char* what;
    void (*program)(void);
    const char* address;
  };
  const Case cases[] = {
      {"GPIO port F before its clock is enabled", ReadGatedPort, "0x400253FC"},
      {"reserved system control register", ReadReservedSysCtl, "0x400FE0D0"},
      {"store into the ROM", WriteRom, "0x01000010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.start(Program{c.what, [p = c.program] { p(); }, {}});
    // The fault raised by the program's access comes out of runFor as an exception. Reaching the
    // line after it means that the access was wrongly accepted.
    try {
      board.runFor(picosFromMillis(1));
      ADD_FAILURE() << "no fault";
    } catch (const bench::ModelFault& f) {
      EXPECT_NE(std::string(f.what()).find(c.address), std::string::npos) << f.what();
    }
  }
}

}  // namespace
