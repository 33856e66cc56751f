// SysTick: reset values, the 24-bit reload, COUNTFLAG, both clock sources,
// its exception, and pending it by hand through ICSR.
#include "hw/hw_core.h"
#include "hw/hw_reg.h"
#include "inc/hw_nvic.h"
#include "probe_report.h"

static volatile uint32_t g_ui32Ticks;

void SysTickHandler(void) { g_ui32Ticks++; }

// Counter clocks that pass while the processor spins `passes` loop passes
// (three cycles each) on the clock selected by `ctrl`.
static uint32_t ClocksOver(uint32_t ui32Ctrl, uint32_t ui32Passes) {
  HWREG(NVIC_ST_CTRL) = 0;
  HWREG(NVIC_ST_RELOAD) = 0x00FFFFFF;
  HWREG(NVIC_ST_CURRENT) = 0;
  HWREG(NVIC_ST_CTRL) = ui32Ctrl | NVIC_ST_CTRL_ENABLE;
  ProbeDelay(10);  // past the reload
  uint32_t ui32Start = HWREG(NVIC_ST_CURRENT);
  ProbeDelay(ui32Passes);
  uint32_t ui32End = HWREG(NVIC_ST_CURRENT);
  HWREG(NVIC_ST_CTRL) = 0;
  return ui32Start - ui32End;
}

int main(void) {
  ProbeStart("systick");

  static const tProbeRegister psReset[] = {
      {"STCTRL at reset", NVIC_ST_CTRL, 0x00000004},
      {"STRELOAD at reset", NVIC_ST_RELOAD, 0},
      {"STCURRENT at reset", NVIC_ST_CURRENT, 0},
      {"STCALIB", NVIC_ST_CAL, 0x40000000},
  };
  ProbeCheckTable(psReset, PROBE_COUNT(psReset));

  HWREG(NVIC_ST_RELOAD) = 0xFFFFFFFF;
  ProbeCheck("STRELOAD keeps 24 bits", HWREG(NVIC_ST_RELOAD), 0x00FFFFFF);

  // 3000 cycles: 3000 clocks of the processor clock, 750 of PIOSC / 4.
  ProbeCheck("processor clock: thousands of clocks in 3000 cycles",
             (ClocksOver(NVIC_ST_CTRL_CLK_SRC, 1000) + 500) / 1000, 3);
  ProbeCheck("PIOSC / 4: hundreds of clocks in 3000 cycles", (ClocksOver(0, 1000) + 50) / 100, 8);

  // COUNTFLAG: set by the pass through zero, cleared by reading STCTRL.
  HWREG(NVIC_ST_RELOAD) = 9999;
  HWREG(NVIC_ST_CURRENT) = 0;
  HWREG(NVIC_ST_CTRL) = NVIC_ST_CTRL_CLK_SRC | NVIC_ST_CTRL_ENABLE;
  ProbeDelay(4000);
  uint32_t ui32First = HWREG(NVIC_ST_CTRL);
  uint32_t ui32Second = HWREG(NVIC_ST_CTRL);
  ProbeCheck("COUNTFLAG after a pass through zero", ui32First & NVIC_ST_CTRL_COUNT, NVIC_ST_CTRL_COUNT);
  ProbeCheck("COUNTFLAG cleared by the read", ui32Second & NVIC_ST_CTRL_COUNT, 0);
  ProbeDelay(4000);
  HWREG(NVIC_ST_CTRL) = NVIC_ST_CTRL_CLK_SRC;
  HWREG(NVIC_ST_CURRENT) = 0;
  ProbeCheck("COUNTFLAG cleared by a write to STCURRENT", HWREG(NVIC_ST_CTRL) & NVIC_ST_CTRL_COUNT, 0);

  // A write to STCURRENT clears it; the next clock reloads it.
  HWREG(NVIC_ST_RELOAD) = 0x00FFFFFF;
  HWREG(NVIC_ST_CTRL) = NVIC_ST_CTRL_CLK_SRC | NVIC_ST_CTRL_ENABLE;
  ProbeDelay(1000);
  HWREG(NVIC_ST_CURRENT) = 12345;
  ProbeDelay(10);
  ProbeCheck("STCURRENT after a write counts from STRELOAD", HWREG(NVIC_ST_CURRENT) >> 12, 0xFFF);
  HWREG(NVIC_ST_CTRL) = NVIC_ST_CTRL_CLK_SRC;

  // The exception: 100 us periods at 16 MHz, for a little over 1 ms.
  HwIntMasterEnable();
  g_ui32Ticks = 0;
  HWREG(NVIC_ST_RELOAD) = 1599;
  HWREG(NVIC_ST_CURRENT) = 0;
  HWREG(NVIC_ST_CTRL) = NVIC_ST_CTRL_CLK_SRC | NVIC_ST_CTRL_INTEN | NVIC_ST_CTRL_ENABLE;
  ProbeDelay(5400);
  HWREG(NVIC_ST_CTRL) = NVIC_ST_CTRL_CLK_SRC;
  ProbeCheck("exceptions in 16200 cycles of 1600-cycle periods", g_ui32Ticks, 10);
  HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_PENDSTCLR;

  // Pending and clearing it by hand, held back by PRIMASK.
  HwIntMasterDisable();
  g_ui32Ticks = 0;
  HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_PENDSTSET;
  ProbeCheck("ICSR.PENDSTSET reads back", HWREG(NVIC_INT_CTRL) & NVIC_INT_CTRL_PENDSTSET, NVIC_INT_CTRL_PENDSTSET);
  ProbeCheck("ICSR.VECTPENDING names SysTick", (HWREG(NVIC_INT_CTRL) >> NVIC_INT_CTRL_VEC_PEN_S) & 0xFF, 15);
  HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_PENDSTCLR;
  ProbeCheck("ICSR.PENDSTCLR clears it", HWREG(NVIC_INT_CTRL) & NVIC_INT_CTRL_PENDSTSET, 0);
  HwIntMasterEnable();
  ProbeCheck("no exception after the clear", g_ui32Ticks, 0);
  ProbePend(NVIC_INT_CTRL_PENDSTSET);
  ProbeCheck("one exception for PENDSTSET", g_ui32Ticks, 1);

  ProbeDone();
}
