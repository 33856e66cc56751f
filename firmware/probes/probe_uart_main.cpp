// UART1-7: presence and gating (with the legacy RCGC1 bits of UART1 and
// UART2), software reset of one UART alone, reset values, each UART's
// interrupt line, loopback data and its frame time, and break: one 0
// character with BE and FE for the whole break, its interrupt, and a
// transmitter that waits until the break ends.
#include "hw/hw_reg.h"
#include "inc/hw_memmap.h"
#include "inc/hw_nvic.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_uart.h"
#include "probe_report.h"

// Exercises the UARTs through their registers alone, looping transmit back to receive inside the
// chip. Clock gating and the single reset are checked first, which leaves all eight UARTs clocked
// for the reset table and the loopback tests. SetUp configures a UART, CyclesUntilReceived both
// waits for a character and times it with SysTick, and NvicPending reads the interrupt line. No
// handler is involved: the lines are not enabled here, so a pending bit stays to be read until the
// test clears it.
#define UART_BASE(n) (UART0_BASE + 0x1000 * (n))
#define SYSCTL_PPUART (SYSCTL_PP_BASE + 0x18)
#define RCGC1_UART_M 0x7  // UART0-2 in the legacy register
#define UART_RIS_ERRORS (UART_RIS_OERIS | UART_RIS_BERIS | UART_RIS_PERIS | UART_RIS_FERIS)

// 16 MHz / (16 x 100): 10000 baud, a bit every 1600 processor cycles.
#define SLOW_IBRD 100
#define CYCLES_PER_BIT 1600

// The interrupt number of UART0-7.
static const uint32_t g_pui32Irq[8] = {5, 6, 33, 59, 60, 61, 62, 63};

// Polls at most 1000 times and returns without a result either way, so a UART that never becomes
// ready cannot hang the probe; a caller that wants proof reads PRUART itself.
static void WaitReady(uint32_t ui32Mask) {
  for (uint32_t i = 0; i < 1000 && (HWREG(SYSCTL_PRUART) & ui32Mask) != ui32Mask; i++) {
  }
}

// The pending registers hold 32 lines each: interrupt 59 is bit 27 of the second word, as 59 / 32
// is 1 and 59 % 32 is 27.
static uint32_t NvicPending(uint32_t ui32Irq) { return (HWREG(NVIC_PEND0 + 4 * (ui32Irq / 32)) >> (ui32Irq % 32)) & 1; }

// The UART is disabled while its settings change and enabled by the last write. The line control
// write must follow the two divisor writes, because it is what makes a new divisor take effect.
static void SetUp(uint32_t ui32Base, uint32_t ui32Ibrd, uint32_t ui32Lcrh, uint32_t ui32Ctl) {
  HWREG(ui32Base + UART_O_CTL) = 0;
  HWREG(ui32Base + UART_O_IBRD) = ui32Ibrd;
  HWREG(ui32Base + UART_O_FBRD) = 0;
  HWREG(ui32Base + UART_O_LCRH) = ui32Lcrh;
  HWREG(ui32Base + UART_O_CTL) = ui32Ctl;
}

// Processor cycles from now until the receive FIFO takes a character (at
// most about 0.3 s).
static uint32_t CyclesUntilReceived(uint32_t ui32Base) {
  // Restarts SysTick from its full 24 bits, taking it over from any other use. The character is
  // left in the FIFO for the caller to read, and one already there ends the wait at once.
  HWREG(NVIC_ST_CTRL) = 0;
  HWREG(NVIC_ST_RELOAD) = 0x00FFFFFF;
  HWREG(NVIC_ST_CURRENT) = 0;
  HWREG(NVIC_ST_CTRL) = NVIC_ST_CTRL_CLK_SRC | NVIC_ST_CTRL_ENABLE;
  ProbeDelay(10);  // past the reload
  const uint32_t ui32Start = HWREG(NVIC_ST_CURRENT);
  // Giving up at 0x00100000 keeps the down-counter from passing zero, so start minus end stays a
  // true cycle count. After a time-out the result is simply very large, which fails a timing
  // check.
  while ((HWREG(ui32Base + UART_O_FR) & UART_FR_RXFE) && HWREG(NVIC_ST_CURRENT) > 0x00100000) {
  }
  const uint32_t ui32End = HWREG(NVIC_ST_CURRENT);
  HWREG(NVIC_ST_CTRL) = 0;
  return ui32Start - ui32End;
}

// Every gating mask written here keeps bit 0 set, so UART0, which ProbeStart clocked, is never
// switched off.
static void GatingChecks(void) {
  ProbeCheck("PPUART: eight UARTs", HWREG(SYSCTL_PPUART), 0xFF);
  HWREG(SYSCTL_RCGCUART) = 0xFF;
  WaitReady(0xFF);
  ProbeCheck("PRUART once RCGCUART is 0xFF", HWREG(SYSCTL_PRUART), 0xFF);
  ProbeCheck("RCGC1 shows UART0-2", HWREG(SYSCTL_RCGC1) & RCGC1_UART_M, RCGC1_UART_M);
  HWREG(SYSCTL_RCGC1) &= ~0x4u;  // UART2 off through the legacy register
  // 0xFB is 0xFF without bit 2: the legacy write reaches UART2 and must leave UART3-7, which it
  // cannot show, as they were.
  ProbeCheck("RCGCUART after RCGC1 gates UART2", HWREG(SYSCTL_RCGCUART), 0xFB);
  ProbeCheck("PRUART with UART2 gated", HWREG(SYSCTL_PRUART), 0xFB);
  // Bit 2 is set in 0x7F, so this write also turns UART2 back on, and the legacy register must
  // show all three of its UARTs again.
  HWREG(SYSCTL_RCGCUART) = 0x7F;  // UART7 off
  ProbeCheck("RCGC1 after RCGCUART gates UART7", HWREG(SYSCTL_RCGC1) & RCGC1_UART_M, RCGC1_UART_M);
  ProbeCheck("PRUART with UART7 gated", HWREG(SYSCTL_PRUART), 0x7F);
  HWREG(SYSCTL_RCGCUART) = 0xFF;
  WaitReady(0xFF);

  // SRUART resets UART3 alone.
  HWREG(UART_BASE(3) + UART_O_IBRD) = 0x55;
  // UART4 serves as the control: its own marker value must survive the reset of its neighbour.
  HWREG(UART_BASE(4) + UART_O_IBRD) = 0x44;
  HWREG(SYSCTL_SRUART) = 0x08;
  // A UART held in reset does not report ready even though it is clocked: 0xF7 is 0xFF without bit
  // 3.
  ProbeCheck("PRUART while UART3 is held in reset", HWREG(SYSCTL_PRUART), 0xF7);
  HWREG(SYSCTL_SRUART) = 0;
  WaitReady(0xFF);
  ProbeCheck("UART3 UARTIBRD after SRUART", HWREG(UART_BASE(3) + UART_O_IBRD), 0);
  ProbeCheck("UART4 UARTIBRD kept through UART3's reset", HWREG(UART_BASE(4) + UART_O_IBRD), 0x44);
  HWREG(UART_BASE(4) + UART_O_IBRD) = 0;
}

// The argument is both turned into text for the row names and used in the address, so it must be a
// plain digit.
#define RESET_ROWS(n)                                                      \
  {"UART" #n " UARTFR at reset", UART_BASE(n) + UART_O_FR, 0x90},          \
  {"UART" #n " UARTCTL at reset", UART_BASE(n) + UART_O_CTL, 0x300},       \
  {"UART" #n " UARTIFLS at reset", UART_BASE(n) + UART_O_IFLS, 0x12},      \
  {"UART" #n " UARTLCRH at reset", UART_BASE(n) + UART_O_LCRH, 0},         \
  {"UART" #n " UARTRIS at reset", UART_BASE(n) + UART_O_RIS, 0},           \
  {"UART" #n " UARTPeriphID0", UART_BASE(n) + 0xFE0, 0x60}

// Holds only while the UARTs are clocked and not yet set up, which is why main checks it between
// GatingChecks and the first loopback.
static const tProbeRegister g_psReset[] = {
    RESET_ROWS(1), RESET_ROWS(2), RESET_ROWS(3), RESET_ROWS(4), RESET_ROWS(5), RESET_ROWS(6), RESET_ROWS(7),
    {"UART7 UARTPP", UART_BASE(7) + UART_O_PP, UART_PP_NB | UART_PP_SC},
    {"UART7 UARTPCellID3", UART_BASE(7) + 0xFFC, 0xB1},
};

// Each UART loops a character back at 1 Mbaud with its receive interrupt
// unmasked (one-deep FIFO), which pends its own line in the NVIC.
static void LoopbackEachUart(void) {
  // Entry 0 is a null placeholder, so that the UART number indexes the table directly; the loop
  // starts at 1 and never reads it.
  static const char *const ppcData[8] = {0,
                                         "UART1 character looped back",
                                         "UART2 character looped back",
                                         "UART3 character looped back",
                                         "UART4 character looped back",
                                         "UART5 character looped back",
                                         "UART6 character looped back",
                                         "UART7 character looped back"};
  static const char *const ppcLine[8] = {0,
                                         "UART1 interrupt 6 pending",
                                         "UART2 interrupt 33 pending",
                                         "UART3 interrupt 59 pending",
                                         "UART4 interrupt 60 pending",
                                         "UART5 interrupt 61 pending",
                                         "UART6 interrupt 62 pending",
                                         "UART7 interrupt 63 pending"};
  for (uint32_t n = 1; n < 8; n++) {
    const uint32_t ui32Base = UART_BASE(n);
    SetUp(ui32Base, 1, UART_LCRH_WLEN_8, UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE | UART_CTL_LBE);
    HWREG(ui32Base + UART_O_IM) = UART_IM_RXIM;
    // Each UART sends a different value, 0x43 for UART3, so data from the wrong one would show.
    HWREG(ui32Base + UART_O_DR) = 0x40 + n;
    // Serves purely as a wait with a limit; its cycle count is dropped.
    CyclesUntilReceived(ui32Base);
    const uint32_t ui32Pending = NvicPending(g_pui32Irq[n]);
    ProbeCheck(ppcData[n], HWREG(ui32Base + UART_O_DR), 0x40 + n);
    ProbeCheck(ppcLine[n], ui32Pending, 1);
    HWREG(ui32Base + UART_O_IM) = 0;
    HWREG(ui32Base + UART_O_CTL) = 0;
    // The source is masked and the UART disabled first, since a line still asserted would become
    // pending again. Writing a single one bit leaves the other lines alone.
    HWREG(NVIC_UNPEND0 + 4 * (g_pui32Irq[n] / 32)) = 1u << (g_pui32Irq[n] % 32);
  }
}

// The frame time of looped-back characters, in bit periods at 10000 baud.
static void LoopbackTiming(void) {
  // The bit counts include framing: 1 start, 8 data and 1 stop make 10; 1 start, 7 data, 1 parity
  // and 2 stop make 11. With seven data bits the top bit of 0xD5 is not sent, so 0x55 comes back.
  static const struct {
    const char *pcName;
    const char *pcData;
    uint32_t ui32Lcrh;
    uint32_t ui32Bits;
    uint32_t ui32Sent;
    uint32_t ui32Read;
  } psFormats[] = {
      {"UART1 8N1 frame in bit periods", "UART1 8N1 data, no errors", UART_LCRH_WLEN_8, 10, 0xA5, 0xA5},
      {"UART1 7E2 frame in bit periods", "UART1 7E2 data, no errors",
       UART_LCRH_WLEN_7 | UART_LCRH_PEN | UART_LCRH_EPS | UART_LCRH_STP2, 11, 0xD5, 0x55},
  };
  for (uint32_t i = 0; i < PROBE_COUNT(psFormats); i++) {
    SetUp(UART1_BASE, SLOW_IBRD, psFormats[i].ui32Lcrh | UART_LCRH_FEN,
          UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE | UART_CTL_LBE);
    HWREG(UART1_BASE + UART_O_DR) = psFormats[i].ui32Sent;
    const uint32_t ui32Cycles = CyclesUntilReceived(UART1_BASE);
    // Half a bit is added to round to the nearest whole bit: 16000 cycles give 16800 / 1600 = 10.
    ProbeCheck(psFormats[i].pcName, (ui32Cycles + CYCLES_PER_BIT / 2) / CYCLES_PER_BIT, psFormats[i].ui32Bits);
    // The data register carries error flags above the data byte, so equality with the bare value
    // also proves that no error was flagged.
    ProbeCheck(psFormats[i].pcData, HWREG(UART1_BASE + UART_O_DR), psFormats[i].ui32Read);
  }
  HWREG(UART1_BASE + UART_O_CTL) = 0;
}

static void BreakChecks(void) {
  SetUp(UART2_BASE, SLOW_IBRD, UART_LCRH_WLEN_8 | UART_LCRH_FEN,
        UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE | UART_CTL_LBE);
  HWREG(UART2_BASE + UART_O_IM) = UART_IM_BEIM;
  // Setting BRK holds the transmit line low, and loopback carries that to the receiver.
  HWREG(UART2_BASE + UART_O_LCRH) = UART_LCRH_WLEN_8 | UART_LCRH_FEN | UART_LCRH_BRK;
  const uint32_t ui32Cycles = CyclesUntilReceived(UART2_BASE);
  // Two more frames of break, with a character waiting to be sent.
  HWREG(UART2_BASE + UART_O_DR) = 0x5A;
  // 32000 cycles for two 10-bit frames, divided by the three cycles of a delay pass.
  ProbeDelay(2 * 10 * CYCLES_PER_BIT / 3);
  // All the state is captured before the first report. Flags and interrupt status are read ahead
  // of the data, the data read takes the character out of the FIFO, the receive status then
  // describes that character, and the last flag read shows whether a second one was stored.
  const uint32_t ui32Flags = HWREG(UART2_BASE + UART_O_FR);
  const uint32_t ui32Ris = HWREG(UART2_BASE + UART_O_RIS);
  const uint32_t ui32Mis = HWREG(UART2_BASE + UART_O_MIS);
  const uint32_t ui32Pending = NvicPending(g_pui32Irq[2]);
  const uint32_t ui32Data = HWREG(UART2_BASE + UART_O_DR);
  const uint32_t ui32Status = HWREG(UART2_BASE + UART_O_RSR);
  const uint32_t ui32Empty = HWREG(UART2_BASE + UART_O_FR) & UART_FR_RXFE;
  ProbeCheck("break seen after a frame, in bit periods", (ui32Cycles + CYCLES_PER_BIT / 2) / CYCLES_PER_BIT, 10);
  ProbeCheck("the character waits while BRK is set", ui32Flags & UART_FR_TXFE, 0);
  ProbeCheck("UARTRIS errors in break", ui32Ris & UART_RIS_ERRORS, UART_RIS_BERIS | UART_RIS_FERIS);
  // The framing error is raised too but not unmasked, so only the break appears in the masked
  // status.
  ProbeCheck("UARTMIS with BEIM", ui32Mis, UART_RIS_BERIS);
  ProbeCheck("UART2 break interrupt 33 pending", ui32Pending, 1);
  ProbeCheck("UARTDR of the break character", ui32Data, UART_DR_BE | UART_DR_FE);
  ProbeCheck("UARTRSR after the break character", ui32Status, UART_RSR_BE | UART_RSR_FE);
  ProbeCheck("one character for a break of three frames", ui32Empty, UART_FR_RXFE);
  HWREG(UART2_BASE + UART_O_ECR) = 0;
  ProbeCheck("UARTRSR cleared by a write to UARTECR", HWREG(UART2_BASE + UART_O_RSR), 0);
  // BRK is still set here, so the check that follows also shows that a continuing break does not
  // raise the errors again.
  HWREG(UART2_BASE + UART_O_ICR) = UART_ICR_BEIC | UART_ICR_FEIC;
  ProbeCheck("UARTRIS errors cleared through UARTICR", HWREG(UART2_BASE + UART_O_RIS) & UART_RIS_ERRORS, 0);

  // The waiting character goes once BRK is cleared.
  HWREG(UART2_BASE + UART_O_LCRH) = UART_LCRH_WLEN_8 | UART_LCRH_FEN;
  // Timing starts right after BRK is cleared, so 10 bits means the queued character left without
  // further delay.
  const uint32_t ui32After = CyclesUntilReceived(UART2_BASE);
  ProbeCheck("the waiting character's frame, in bit periods", (ui32After + CYCLES_PER_BIT / 2) / CYCLES_PER_BIT, 10);
  ProbeCheck("the waiting character after the break", HWREG(UART2_BASE + UART_O_DR), 0x5A);
  HWREG(UART2_BASE + UART_O_IM) = 0;
  HWREG(UART2_BASE + UART_O_CTL) = 0;
  // Interrupt 33 is bit 1 of the second register, and it is cleared only after the UART has
  // stopped asserting it.
  HWREG(NVIC_UNPEND1) = 1u << (g_pui32Irq[2] % 32);
}

int main(void) {
  ProbeStart("uart");
  GatingChecks();
  ProbeCheckTable(g_psReset, PROBE_COUNT(g_psReset));
  LoopbackEachUart();
  LoopbackTiming();
  BreakChecks();
  ProbeDone();
}
