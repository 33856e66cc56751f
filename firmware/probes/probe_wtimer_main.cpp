// 32/64-bit wide timers: reset values and the six blocks at their bases, a
// 64-bit periodic down-counter with its interrupt, the 64-bit counter read
// across its word boundary (a TAV read latches the upper word for TBV), the
// upper load word taking effect with the lower, the 64-bit match and
// one-shot, split 32-bit halves with a 16-bit prescaler and a count past 16
// bits, each half's own interrupt line, and the software reset of one timer.
#include "hw/hw_core.h"
#include "hw/hw_reg.h"
#include "inc/hw_nvic.h"
#include "inc/hw_sysctl.h"
#include "probe_gptm.h"
#include "probe_report.h"

#define WTIMER0_BASE 0x40036000
#define WTIMER1_BASE 0x40037000
#define WTIMER2_BASE 0x4004C000
#define WTIMER3_BASE 0x4004D000
#define WTIMER4_BASE 0x4004E000
#define WTIMER5_BASE 0x4004F000
#define W0(reg) (WTIMER0_BASE + (reg))
#define W5(reg) (WTIMER5_BASE + (reg))
#define SYSCTL_O_WTIMER 0x5C
#define INT_WTIMER0A 94
#define INT_WTIMER0B 95
#define INT_WTIMER5A 104

static volatile uint32_t g_ui32Timeouts;

void WTimer0AIntHandler(void) {
  HWREG(W0(GPTM_ICR)) = GPTM_INT_TATO;
  g_ui32Timeouts++;
}

static void Stop(void) {
  HWREG(W0(GPTM_CTL)) = 0;
  HWREG(W0(GPTM_IMR)) = 0;
  HWREG(W0(GPTM_ICR)) = 0xFFFFFFFF;
}

int main(void) {
  ProbeStart("wtimer");
  HWREG(SYSCTL_RCGC_BASE + SYSCTL_O_WTIMER) = 0x3F;
  while ((HWREG(SYSCTL_PR_BASE + SYSCTL_O_WTIMER) & 0x3F) != 0x3F) {
  }

  static const tProbeRegister psReset[] = {
      {"GPTMCFG at reset", W0(GPTM_CFG), 0},
      {"GPTMTAMR at reset", W0(GPTM_TAMR), 0},
      {"GPTMCTL at reset", W0(GPTM_CTL), 0},
      {"GPTMRIS at reset", W0(GPTM_RIS), 0},
      {"GPTMTAILR at reset", W0(GPTM_TAILR), 0xFFFFFFFF},
      {"GPTMTBILR at reset (32 bits)", W0(GPTM_TBILR), 0xFFFFFFFF},
      {"GPTMTAMATCHR at reset", W0(GPTM_TAMATCHR), 0xFFFFFFFF},
      {"GPTMTBMATCHR at reset", W0(GPTM_TBMATCHR), 0xFFFFFFFF},
      {"GPTMTAPR at reset", W0(GPTM_TAPR), 0},
      {"GPTMTAR at reset", W0(GPTM_TAR), 0xFFFFFFFF},
      {"GPTMTBR at reset", W0(GPTM_TBR), 0xFFFFFFFF},
      {"GPTMTBV at reset", W0(GPTM_TBV), 0xFFFFFFFF},
      {"GPTMCC at reset", W0(GPTM_CC), 0},
      {"WTIMER0 GPTMPP (32/64-bit)", W0(GPTM_PP), 1},
      {"WTIMER1 GPTMPP", WTIMER1_BASE + GPTM_PP, 1},
      {"WTIMER2 GPTMPP", WTIMER2_BASE + GPTM_PP, 1},
      {"WTIMER3 GPTMPP", WTIMER3_BASE + GPTM_PP, 1},
      {"WTIMER4 GPTMPP", WTIMER4_BASE + GPTM_PP, 1},
      {"WTIMER5 GPTMPP", W5(GPTM_PP), 1},
      {"PPWTIMER: six wide timers", SYSCTL_PP_BASE + SYSCTL_O_WTIMER, 0x3F},
  };
  ProbeCheckTable(psReset, PROBE_COUNT(psReset));

  // 64-bit periodic, 1 ms at 16 MHz, for a little over 10 ms; the upper
  // word first, as the chip wants it.
  HWREG(NVIC_EN2) = 1u << (INT_WTIMER0A - 64);
  HwIntMasterEnable();
  HWREG(W0(GPTM_TAMR)) = GPTM_MR_PERIODIC;
  HWREG(W0(GPTM_TBILR)) = 0;
  HWREG(W0(GPTM_TAILR)) = 15999;
  HWREG(W0(GPTM_IMR)) = GPTM_INT_TATO;
  HWREG(W0(GPTM_CTL)) = GPTM_CTL_TAEN;
  ProbeDelay(56000);
  Stop();
  ProbeCheck("64-bit periodic: time-outs in 168000 cycles of 16000", g_ui32Timeouts, 10);

  // Counting down from 2^32 + 2048: after about 3000 cycles the counter has
  // crossed into the lower word. A TAV read latches the upper word of that
  // moment for the TBV read that follows it.
  HWREG(W0(GPTM_TBILR)) = 1;
  HWREG(W0(GPTM_TAILR)) = 0x800;
  HWREG(W0(GPTM_CTL)) = GPTM_CTL_TAEN;
  uint32_t ui32LowBefore = HWREG(W0(GPTM_TAV));
  ProbeDelay(1000);
  uint32_t ui32HighLatched = HWREG(W0(GPTM_TBV));
  uint32_t ui32HighNow = HWREG(W0(GPTM_TBV));
  uint32_t ui32Low = HWREG(W0(GPTM_TAR));
  uint32_t ui32High = HWREG(W0(GPTM_TBR));
  HWREG(W0(GPTM_CTL)) = 0;
  ProbeCheck("64-bit counter starts at its load value", ui32LowBefore <= 0x800 && ui32LowBefore > 0x700, 1);
  ProbeCheck("GPTMTBV after GPTMTAV: the upper word latched by the TAV read", ui32HighLatched, 1);
  ProbeCheck("GPTMTBV read again: the upper word now", ui32HighNow, 0);
  ProbeCheck("GPTMTBR after GPTMTAR: upper word 0 past the boundary", ui32High, 0);
  ProbeCheck("thousands of counts past 2^32 + 2048 after 3000 cycles",
             (0x800u - ui32Low + 500u) / 1000u, 3);

  // The upper load word alone waits for the lower one.
  HWREG(W0(GPTM_TBILR)) = 0;
  HWREG(W0(GPTM_TAILR)) = 0x1000;
  HWREG(W0(GPTM_TBILR)) = 7;
  ProbeCheck("GPTMTBILR reads back what was written", HWREG(W0(GPTM_TBILR)), 7);
  (void)HWREG(W0(GPTM_TAR));
  ProbeCheck("counter upper word before the lower load word is written", HWREG(W0(GPTM_TBR)), 0);
  HWREG(W0(GPTM_TAILR)) = 0x1000;
  (void)HWREG(W0(GPTM_TAR));
  ProbeCheck("counter upper word once it is", HWREG(W0(GPTM_TBR)), 7);

  // 64-bit match: a 10000-cycle period with its match at 5000, polled.
  HWREG(NVIC_DIS2) = 1u << (INT_WTIMER0A - 64);
  HWREG(W0(GPTM_TAMR)) = GPTM_MR_PERIODIC | GPTM_MR_MATCH_INT;
  HWREG(W0(GPTM_TBILR)) = 0;
  HWREG(W0(GPTM_TAILR)) = 9999;
  HWREG(W0(GPTM_TBMATCHR)) = 0;
  HWREG(W0(GPTM_TAMATCHR)) = 5000;
  HWREG(W0(GPTM_IMR)) = GPTM_INT_TAM;
  HWREG(W0(GPTM_CTL)) = GPTM_CTL_TAEN;
  ProbeDelay(1000);
  ProbeCheck("64-bit match: none before the counter gets there", HWREG(W0(GPTM_RIS)) & GPTM_INT_TAM, 0);
  ProbeDelay(1000);
  ProbeCheck("64-bit match: GPTMRIS.TAMRIS once it did", HWREG(W0(GPTM_RIS)) & GPTM_INT_TAM, GPTM_INT_TAM);
  Stop();

  // 64-bit one-shot: times out once and clears its enable.
  HWREG(W0(GPTM_TAMR)) = GPTM_MR_ONE_SHOT;
  HWREG(W0(GPTM_TBILR)) = 0;
  HWREG(W0(GPTM_TAILR)) = 1599;
  HWREG(W0(GPTM_CTL)) = GPTM_CTL_TAEN;
  ProbeDelay(1000);
  ProbeCheck("64-bit one-shot: GPTMRIS.TATORIS", HWREG(W0(GPTM_RIS)) & GPTM_INT_TATO, GPTM_INT_TATO);
  ProbeCheck("64-bit one-shot: GPTMCTL.TAEN cleared", HWREG(W0(GPTM_CTL)) & GPTM_CTL_TAEN, 0);
  Stop();
  HWREG(NVIC_UNPEND2) = 1u << (INT_WTIMER0A - 64);
  HWREG(NVIC_EN2) = 1u << (INT_WTIMER0A - 64);

  // Split: A periodic at 50 counts of 320 cycles (a prescaler past 8 bits),
  // B a one-shot counting up past 16 bits to 0x10000.
  g_ui32Timeouts = 0;
  HWREG(W0(GPTM_CFG)) = 4;
  HWREG(W0(GPTM_TAPR)) = 0x1FFFF;
  ProbeCheck("GPTMTAPR: 16 bits", HWREG(W0(GPTM_TAPR)), 0xFFFF);
  HWREG(W0(GPTM_TAMR)) = GPTM_MR_PERIODIC;
  HWREG(W0(GPTM_TAILR)) = 49;
  HWREG(W0(GPTM_TAPR)) = 319;
  HWREG(W0(GPTM_TBMR)) = GPTM_MR_ONE_SHOT | GPTM_MR_COUNT_UP;
  HWREG(W0(GPTM_TBILR)) = 0x10000;
  HWREG(W0(GPTM_IMR)) = GPTM_INT_TATO | GPTM_INT_TBTO;
  HWREG(W0(GPTM_CTL)) = GPTM_CTL_TAEN | GPTM_CTL_TBEN;
  ProbeDelay(1000);
  uint32_t ui32Up = HWREG(W0(GPTM_TBR));
  ProbeDelay(55000);
  HWREG(W0(GPTM_CTL)) = 0;
  ProbeCheck("32-bit B counting up: thousands after 3000 cycles", (ui32Up + 500) / 1000, 3);
  ProbeCheck("32-bit A with prescaler 319: time-outs in 168000 cycles", g_ui32Timeouts, 10);
  ProbeCheck("32-bit B one-shot to 0x10000: GPTMRIS.TBTORIS", HWREG(W0(GPTM_RIS)) & GPTM_INT_TBTO, GPTM_INT_TBTO);
  ProbeCheck("32-bit B back at 0 after its one shot", HWREG(W0(GPTM_TBR)), 0);
  ProbeCheck("B's time-out pends WTIMER0B (interrupt 95)", HWREG(NVIC_PEND2) >> (INT_WTIMER0B - 64), 1);
  Stop();
  HWREG(NVIC_UNPEND2) = 1u << (INT_WTIMER0B - 64);

  // WTIMER5 on its own interrupt line.
  // Concatenated, so the upper load word (all ones at reset) goes first.
  HWREG(W5(GPTM_TAMR)) = GPTM_MR_ONE_SHOT;
  HWREG(W5(GPTM_TBILR)) = 0;
  HWREG(W5(GPTM_TAILR)) = 100;
  HWREG(W5(GPTM_IMR)) = GPTM_INT_TATO;
  HWREG(W5(GPTM_CTL)) = GPTM_CTL_TAEN;
  ProbeDelay(100);
  ProbeCheck("WTIMER5A's time-out pends interrupt 104", (HWREG(NVIC_PEND3) >> (INT_WTIMER5A - 96)) & 1, 1);

  // SRWTIMER puts one wide timer back to its reset state.
  HWREG(W0(GPTM_CFG)) = 4;
  HWREG(W0(GPTM_TAILR)) = 1234;
  HWREG(SYSCTL_SR_BASE + SYSCTL_O_WTIMER) = 0x01;
  HWREG(SYSCTL_SR_BASE + SYSCTL_O_WTIMER) = 0;
  while ((HWREG(SYSCTL_PR_BASE + SYSCTL_O_WTIMER) & 0x01) == 0) {
  }
  ProbeCheck("after SRWTIMER: GPTMCFG", HWREG(W0(GPTM_CFG)), 0);
  ProbeCheck("after SRWTIMER: GPTMTAILR", HWREG(W0(GPTM_TAILR)), 0xFFFFFFFF);
  ProbeCheck("WTIMER5 kept its state", HWREG(W5(GPTM_TAILR)), 100);

  ProbeDone();
}
