// Watchdogs 0 and 1: reset values, the lock, a counter that waits for its
// interrupt enable, the first time-out's interrupt (polled, and pending in
// the NVIC), the enable that only a reset clears, the stall bit, and the
// chip reset at the second time-out with its cause in RESC: watchdog 0
// first, then watchdog 1.
#include "hw/hw_reg.h"
#include "inc/hw_nvic.h"
#include "inc/hw_sysctl.h"
#include "probe_report.h"

#define WDT0_BASE 0x40000000
#define WDT1_BASE 0x40001000
#define WDT_LOAD 0x000
#define WDT_VALUE 0x004
#define WDT_CTL 0x008
#define WDT_ICR 0x00C
#define WDT_RIS 0x010
#define WDT_MIS 0x014
#define WDT_TEST 0x418
#define WDT_LOCK 0xC00
#define WDT_CTL_INTEN 0x1
#define WDT_CTL_RESEN 0x2
#define WDT_CTL_WRC 0x80000000
#define WDT_TEST_STALL 0x100
#define WDT_UNLOCK 0x1ACCE551
#define RESC_WDT0 0x08
#define RESC_WDT1 0x20
#define INT_WATCHDOG_LINE 18  // both watchdogs, interrupt 18 of the NVIC

static void ClockWatchdogs(void) {
  HWREG(SYSCTL_RCGCWD) = 0x3;
  while ((HWREG(SYSCTL_PRWD) & 0x3) != 0x3) {
  }
}

// Starts a watchdog that resets the chip at its second time-out and waits.
[[noreturn]] static void ResetThrough(uint32_t ui32Base, uint32_t ui32Load) {
  ProbeFlush();
  HWREG(ui32Base + WDT_LOAD) = ui32Load;
  HWREG(ui32Base + WDT_CTL) = WDT_CTL_INTEN | WDT_CTL_RESEN;
  for (;;) {
  }
}

// After each watchdog's reset: RESC names it alone, the watchdog is back at
// its reset values.
static void AfterWatchdogReset(uint32_t ui32Resc) {
  ProbeStart("watchdog");
  ClockWatchdogs();
  const bool bFirst = ui32Resc == RESC_WDT0;
  ProbeCheck(bFirst ? "RESC after watchdog 0's reset" : "RESC after watchdog 1's reset", ui32Resc,
             bFirst ? RESC_WDT0 : RESC_WDT1);
  const uint32_t ui32Base = bFirst ? WDT0_BASE : WDT1_BASE;
  ProbeCheck("the watchdog's WDTCTL after its reset", HWREG(ui32Base + WDT_CTL) & ~WDT_CTL_WRC, 0);
  ProbeCheck("the watchdog's WDTLOAD after its reset", HWREG(ui32Base + WDT_LOAD), 0xFFFFFFFF);
  HWREG(SYSCTL_RESC) = 0;
  if (bFirst) {
    ResetThrough(WDT1_BASE, 1600);  // 0.1 ms a time-out on the 16 MHz oscillator
  }
  ProbeDone();
}

int main(void) {
  const uint32_t ui32Resc = HWREG(SYSCTL_RESC);
  if (ui32Resc == RESC_WDT0 || ui32Resc == RESC_WDT1) {
    AfterWatchdogReset(ui32Resc);
  }
  ProbeStart("watchdog");
  ProbeCheck("RESC after power-on", ui32Resc, SYSCTL_RESC_POR);
  HWREG(SYSCTL_RESC) = 0;
  ClockWatchdogs();

  static const tProbeRegister psReset[] = {
      {"WDT0 WDTLOAD at reset", WDT0_BASE + WDT_LOAD, 0xFFFFFFFF},
      {"WDT0 WDTVALUE at reset", WDT0_BASE + WDT_VALUE, 0xFFFFFFFF},
      {"WDT0 WDTCTL at reset", WDT0_BASE + WDT_CTL, 0},
      {"WDT1 WDTCTL at reset (WRC set)", WDT1_BASE + WDT_CTL, WDT_CTL_WRC},
      {"WDT0 WDTRIS at reset", WDT0_BASE + WDT_RIS, 0},
      {"WDT0 WDTMIS at reset", WDT0_BASE + WDT_MIS, 0},
      {"WDT0 WDTTEST at reset", WDT0_BASE + WDT_TEST, 0},
      {"WDT0 WDTLOCK at reset (unlocked)", WDT0_BASE + WDT_LOCK, 0},
      {"WDT0 WDTPeriphID0", WDT0_BASE + 0xFE0, 0x05},
      {"WDT0 WDTPeriphID1", WDT0_BASE + 0xFE4, 0x18},
      {"WDT0 WDTPCellID0", WDT0_BASE + 0xFF0, 0x0D},
      {"WDT0 WDTPCellID3", WDT0_BASE + 0xFFC, 0xB1},
  };
  ProbeCheckTable(psReset, PROBE_COUNT(psReset));

  // The counter takes the load at once and waits for INTEN.
  HWREG(WDT0_BASE + WDT_LOAD) = 30000;
  ProbeDelay(1000);
  ProbeCheck("WDTVALUE holds the load until INTEN", HWREG(WDT0_BASE + WDT_VALUE), 30000);

  // Locked, every other register ignores writes.
  HWREG(WDT0_BASE + WDT_LOCK) = 0;
  ProbeCheck("WDTLOCK reads 1 once locked", HWREG(WDT0_BASE + WDT_LOCK), 1);
  HWREG(WDT0_BASE + WDT_LOAD) = 5;
  HWREG(WDT0_BASE + WDT_CTL) = WDT_CTL_INTEN;
  ProbeCheck("a locked WDTLOAD ignores a write", HWREG(WDT0_BASE + WDT_LOAD), 30000);
  ProbeCheck("a locked WDTCTL ignores a write", HWREG(WDT0_BASE + WDT_CTL), 0);
  HWREG(WDT0_BASE + WDT_LOCK) = WDT_UNLOCK;
  ProbeCheck("WDTLOCK reads 0 after the key", HWREG(WDT0_BASE + WDT_LOCK), 0);

  HWREG(WDT0_BASE + WDT_TEST) = WDT_TEST_STALL;
  ProbeCheck("WDTTEST keeps STALL", HWREG(WDT0_BASE + WDT_TEST), WDT_TEST_STALL);
  HWREG(WDT0_BASE + WDT_TEST) = 0;

  // First time-out: the interrupt, without a reset (RESEN clear).
  HWREG(WDT0_BASE + WDT_CTL) = WDT_CTL_INTEN;
  ProbeDelay(1000);
  // Read before printing: a line on the UART takes longer than the load.
  const uint32_t ui32Counted = 30000 - HWREG(WDT0_BASE + WDT_VALUE);
  const uint32_t ui32Early = HWREG(WDT0_BASE + WDT_RIS);
  ProbeCheck("thousands counted in 3000 cycles", (ui32Counted + 500) / 1000, 3);
  ProbeCheck("no time-out before the count reaches 0", ui32Early, 0);
  ProbeDelay(10000);
  ProbeCheck("WDTRIS at the first time-out", HWREG(WDT0_BASE + WDT_RIS), 1);
  ProbeCheck("WDTMIS with INTEN", HWREG(WDT0_BASE + WDT_MIS), 1);
  ProbeCheck("the watchdog interrupt pending in the NVIC",
             (HWREG(NVIC_PEND0) >> INT_WATCHDOG_LINE) & 1, 1);
  HWREG(WDT0_BASE + WDT_CTL) = 0;
  ProbeCheck("INTEN stays set once set", HWREG(WDT0_BASE + WDT_CTL), WDT_CTL_INTEN);
  ProbeDelay(10000);
  ProbeCheck("no reset at the second time-out without RESEN", HWREG(SYSCTL_RESC), 0);
  HWREG(WDT0_BASE + WDT_ICR) = 1;
  const uint32_t ui32Reloaded = HWREG(WDT0_BASE + WDT_VALUE);
  ProbeCheck("WDTRIS cleared through WDTICR", HWREG(WDT0_BASE + WDT_RIS), 0);
  ProbeCheck("WDTICR reloads the counter", (ui32Reloaded + 500) / 1000, 30);

  // Watchdog 1 counts the 16 MHz oscillator whatever the system clock.
  HWREG(WDT1_BASE + WDT_LOAD) = 16000;
  HWREG(WDT1_BASE + WDT_CTL) = WDT_CTL_INTEN;
  ProbeDelay(6000);
  ProbeCheck("WDT1 WDTRIS after 1 ms of a 1 ms load", HWREG(WDT1_BASE + WDT_RIS), 1);

  ResetThrough(WDT0_BASE, 3000);
}
