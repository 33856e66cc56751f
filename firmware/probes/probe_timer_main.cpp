// General-purpose timer 0: reset values, a 32-bit periodic down-counter
// with its time-out interrupt, a one-shot that stops itself, the counter
// read back, 16-bit split halves with the prescaler and counting up, and
// the match interrupt.
#include "hw/hw_core.h"
#include "hw/hw_reg.h"
#include "inc/hw_nvic.h"
#include "inc/hw_sysctl.h"
#include "probe_report.h"

// Drives one timer block through a chain of set-ups and compares flags, counts and register
// contents with expected values. Each stage stops the timer, loads mode and period, enables it
// last, lets ProbeDelay spin for three cycles a pass, then checks. The periodic stages count
// time-outs through the interrupt handler and a shared counter; the one-shot and match stages poll
// the raw status instead. Stages run in a fixed order, since each relies on the masks and flags
// the one before it left.
#define TIMER0_BASE 0x40030000
#define T0(reg) (TIMER0_BASE + (reg))
#define GPTM_CFG 0x000
#define GPTM_TAMR 0x004
#define GPTM_TBMR 0x008
#define GPTM_CTL 0x00C
#define GPTM_IMR 0x018
#define GPTM_RIS 0x01C
#define GPTM_ICR 0x024
#define GPTM_TAILR 0x028
#define GPTM_TBILR 0x02C
#define GPTM_TAMATCHR 0x030
#define GPTM_TAPR 0x038
#define GPTM_TAR 0x048
#define GPTM_TBR 0x04C
#define GPTM_TAV 0x050
#define GPTM_MR_ONE_SHOT 0x1
#define GPTM_MR_PERIODIC 0x2
#define GPTM_MR_COUNT_UP 0x10
#define GPTM_MR_MATCH_INT 0x20
#define GPTM_CTL_TAEN 0x001
#define GPTM_CTL_TBEN 0x100
#define GPTM_INT_TATO 0x001
#define GPTM_INT_TAM 0x010
#define GPTM_INT_TBTO 0x100
#define INT_TIMER0A 19

static volatile uint32_t g_ui32Timeouts;

// Acknowledges the time-out alone, so any other unmasked source on this line would keep the
// interrupt asserted and re-enter the handler without end.
void Timer0AIntHandler(void) {
  HWREG(T0(GPTM_ICR)) = GPTM_INT_TATO;
  g_ui32Timeouts++;
}

int main(void) {
  ProbeStart("timer");
  HWREG(SYSCTL_RCGC_BASE + 0x04) |= 0x01;
  // The timer's registers may be accessed only once the peripheral reports ready; this wait has no
  // time limit.
  while ((HWREG(SYSCTL_PR_BASE + 0x04) & 0x01) == 0) {
  }

  static const tProbeRegister psReset[] = {
      {"GPTMCFG at reset", T0(GPTM_CFG), 0},         {"GPTMTAMR at reset", T0(GPTM_TAMR), 0},
      {"GPTMTBMR at reset", T0(GPTM_TBMR), 0},       {"GPTMCTL at reset", T0(GPTM_CTL), 0},
      {"GPTMIMR at reset", T0(GPTM_IMR), 0},         {"GPTMRIS at reset", T0(GPTM_RIS), 0},
      {"GPTMICR reads as zero", T0(GPTM_ICR), 0},    {"GPTMTAILR at reset", T0(GPTM_TAILR), 0xFFFFFFFF},
      {"GPTMTBILR at reset", T0(GPTM_TBILR), 0xFFFF}, {"GPTMTAMATCHR at reset", T0(GPTM_TAMATCHR), 0xFFFFFFFF},
      {"GPTMTAPR at reset", T0(GPTM_TAPR), 0},       {"GPTMTAR at reset", T0(GPTM_TAR), 0xFFFFFFFF},
      {"GPTMTAV at reset", T0(GPTM_TAV), 0xFFFFFFFF}, {"GPTMPP (16/32-bit)", T0(0xFC0), 0},
      {"GPTMCC at reset", T0(0xFC8), 0},
  };
  // Has to run before the first configuration write below, or the reset values are gone.
  ProbeCheckTable(psReset, PROBE_COUNT(psReset));

  // 32-bit periodic, 1 ms at 16 MHz, for a little over 10 ms.
  HWREG(NVIC_EN0) = 1u << INT_TIMER0A;
  HwIntMasterEnable();
  HWREG(T0(GPTM_CFG)) = 0;
  HWREG(T0(GPTM_TAMR)) = GPTM_MR_PERIODIC;
  HWREG(T0(GPTM_TAILR)) = 15999;
  HWREG(T0(GPTM_IMR)) = GPTM_INT_TATO;
  HWREG(T0(GPTM_CTL)) = GPTM_CTL_TAEN;
  // 56000 passes are 168000 cycles, or 10.5 periods of 16000, so the expected 10 has half a period
  // of slack on either side.
  ProbeDelay(56000);
  HWREG(T0(GPTM_CTL)) = 0;
  ProbeCheck("periodic time-outs in 168000 cycles of 16000-cycle periods", g_ui32Timeouts, 10);
  // With the time-out masked, the handler no longer runs and cannot clear the raw flag that the
  // one-shot stage polls.
  HWREG(T0(GPTM_IMR)) = 0;

  // The counter counts down from the load value, one a cycle.
  HWREG(T0(GPTM_TAILR)) = 0xFFFFFFFF;
  HWREG(T0(GPTM_CTL)) = GPTM_CTL_TAEN;
  uint32_t ui32Start = HWREG(T0(GPTM_TAV));
  ProbeDelay(1000);
  uint32_t ui32End = HWREG(T0(GPTM_TAV));
  HWREG(T0(GPTM_CTL)) = 0;
  // Adding 500 rounds to the nearest thousand: any difference from 2500 to 3499 gives 3, which
  // absorbs the cycles spent on the reads and the call.
  ProbeCheck("thousands of counts in 3000 cycles", (ui32Start - ui32End + 500) / 1000, 3);

  // One-shot: times out once and clears its enable.
  HWREG(T0(GPTM_TAMR)) = GPTM_MR_ONE_SHOT;
  HWREG(T0(GPTM_TAILR)) = 1599;
  // Clears every old flag, so the time-out seen below comes from this run and the later comparison
  // of the whole status register with 0 holds.
  HWREG(T0(GPTM_ICR)) = 0xFFFFFFFF;
  HWREG(T0(GPTM_CTL)) = GPTM_CTL_TAEN;
  ProbeDelay(1000);
  ProbeCheck("one-shot: GPTMRIS.TATORIS after 3000 cycles", HWREG(T0(GPTM_RIS)) & GPTM_INT_TATO, GPTM_INT_TATO);
  ProbeCheck("one-shot: GPTMCTL.TAEN cleared", HWREG(T0(GPTM_CTL)) & GPTM_CTL_TAEN, 0);
  HWREG(T0(GPTM_ICR)) = GPTM_INT_TATO;
  ProbeCheck("GPTMRIS cleared through GPTMICR", HWREG(T0(GPTM_RIS)), 0);

  // Match: a 10000-cycle period with its match at 5000, polled.
  HWREG(NVIC_DIS0) = 1u << INT_TIMER0A;
  HWREG(T0(GPTM_TAMR)) = GPTM_MR_PERIODIC | GPTM_MR_MATCH_INT;
  HWREG(T0(GPTM_TAILR)) = 9999;
  HWREG(T0(GPTM_TAMATCHR)) = 5000;
  HWREG(T0(GPTM_IMR)) = GPTM_INT_TAM;
  HWREG(T0(GPTM_CTL)) = GPTM_CTL_TAEN;
  // About 3000 cycles in, the counter is near 6999, still above 5000. The second delay takes it to
  // about 3999, past the match but short of the time-out.
  ProbeDelay(1000);
  ProbeCheck("no match before the counter gets there", HWREG(T0(GPTM_RIS)) & GPTM_INT_TAM, 0);
  ProbeDelay(1000);
  ProbeCheck("GPTMRIS.TAMRIS once it did", HWREG(T0(GPTM_RIS)) & GPTM_INT_TAM, GPTM_INT_TAM);
  HWREG(T0(GPTM_CTL)) = 0;
  HWREG(T0(GPTM_IMR)) = 0;
  HWREG(T0(GPTM_ICR)) = 0xFFFFFFFF;
  // The match left the line pending in the NVIC. The timer's own flags are cleared first, since a
  // source still asserted would pend it again; only then is the line enabled.
  HWREG(NVIC_UNPEND0) = 1u << INT_TIMER0A;
  HWREG(NVIC_EN0) = 1u << INT_TIMER0A;

  // Split: A periodic at 1000 counts of 16 cycles (prescaler 15), B a
  // one-shot counting up to 3999.
  g_ui32Timeouts = 0;
  HWREG(T0(GPTM_CFG)) = 4;
  HWREG(T0(GPTM_TAMR)) = GPTM_MR_PERIODIC;
  HWREG(T0(GPTM_TAILR)) = 999;
  // Each count now takes 16 cycles, so 1000 counts last 16000 cycles, the same period as in the
  // 32-bit stage.
  HWREG(T0(GPTM_TAPR)) = 15;
  HWREG(T0(GPTM_TBMR)) = GPTM_MR_ONE_SHOT | GPTM_MR_COUNT_UP;
  HWREG(T0(GPTM_TBILR)) = 3999;
  HWREG(T0(GPTM_IMR)) = GPTM_INT_TATO;
  HWREG(T0(GPTM_CTL)) = GPTM_CTL_TAEN | GPTM_CTL_TBEN;
  // Samples B at about 3000 of its 3999 counts, while it is still running. The second delay brings
  // the total to 168000 cycles, enough for 10 time-outs of A and the end of B's single run.
  ProbeDelay(1000);
  uint32_t ui32Up = HWREG(T0(GPTM_TBR));
  ProbeDelay(55000);
  HWREG(T0(GPTM_CTL)) = 0;
  ProbeCheck("16-bit B counting up: thousands after 3000 cycles", (ui32Up + 500) / 1000, 3);
  ProbeCheck("16-bit A with prescaler 15: time-outs in 168000 cycles", g_ui32Timeouts, 10);
  // B's time-out was never unmasked, so it shows in the raw status without having called the
  // handler.
  ProbeCheck("16-bit B one-shot: GPTMRIS.TBTORIS", HWREG(T0(GPTM_RIS)) & GPTM_INT_TBTO, GPTM_INT_TBTO);
  ProbeCheck("16-bit B back at 0 after its one shot", HWREG(T0(GPTM_TBR)), 0);

  ProbeDone();
}
