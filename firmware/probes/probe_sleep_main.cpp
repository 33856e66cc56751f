// Sleep and deep-sleep clock gating: WFI with RCC.ACG clear keeps the
// run-mode gating; with it set, sleep follows the SCGC registers and deep
// sleep (SCR.SLEEPDEEP) the DCGC ones. A timer gated off in the mode holds
// its count and does not wake the core; one clocked there wakes it, and
// the gated one runs on once the core is awake. WFE returns at once on a
// set event register and otherwise sleeps like WFI.
#include "hw/hw_core.h"
#include "hw/hw_reg.h"
#include "inc/hw_nvic.h"
#include "inc/hw_sysctl.h"
#include "probe_gptm.h"
#include "probe_report.h"

#define TIMER0_BASE 0x40030000
#define TIMER1_BASE 0x40031000
#define WTIMER0_BASE 0x40036000
#define SYSCTL_O_TIMER 0x04
#define SYSCTL_O_WTIMER 0x5C
#define RCC_ACG 0x08000000
#define SCR_SLEEPDEEP 0x4
#define INT_TIMER0A 19
#define INT_TIMER1A 21

static volatile uint32_t g_pui32Wakes[2];
static volatile uint32_t g_ui32Order;  // which timer's interrupt came first, plus one

static void Note(uint32_t ui32Timer) {
  if (g_ui32Order == 0) g_ui32Order = ui32Timer + 1;
  g_pui32Wakes[ui32Timer]++;
}

void Timer0AIntHandler(void) {
  HWREG(TIMER0_BASE + GPTM_ICR) = GPTM_INT_TATO;
  Note(0);
}

void Timer1AIntHandler(void) {
  HWREG(TIMER1_BASE + GPTM_ICR) = GPTM_INT_TATO;
  Note(1);
}

// A one-shot time-out `ui32Cycles` from now, with its interrupt.
static void Arm(uint32_t ui32Base, uint32_t ui32Cycles) {
  HWREG(ui32Base + GPTM_CTL) = 0;
  HWREG(ui32Base + GPTM_TAMR) = GPTM_MR_ONE_SHOT;
  HWREG(ui32Base + GPTM_TAILR) = ui32Cycles;
  HWREG(ui32Base + GPTM_IMR) = GPTM_INT_TATO;
  HWREG(ui32Base + GPTM_CTL) = 1;
}

static void Forget(void) {
  g_pui32Wakes[0] = g_pui32Wakes[1] = 0;
  g_ui32Order = 0;
}

// What one sleep saw: how far each timer counted while the core slept, and
// timer 0's time-outs by the moment the core woke.
static uint32_t g_pui32Counted[2];
static uint32_t g_ui32Timer0AtWake;

// Timer 0 due at 1 ms, timer 1 at 3 ms; one WFI. A one-shot that timed out
// is back at its load value, so only the other timer's count tells.
static void SleepOnce(void) {
  Forget();
  Arm(TIMER0_BASE, 16000);
  Arm(TIMER1_BASE, 48000);
  uint32_t ui32Before0 = HWREG(TIMER0_BASE + GPTM_TAV);
  uint32_t ui32Before1 = HWREG(TIMER1_BASE + GPTM_TAV);
  __asm volatile("dsb\n\twfi\n\tisb" ::: "memory");
  g_ui32Timer0AtWake = g_pui32Wakes[0];
  g_pui32Counted[0] = ui32Before0 - HWREG(TIMER0_BASE + GPTM_TAV);
  g_pui32Counted[1] = ui32Before1 - HWREG(TIMER1_BASE + GPTM_TAV);
}

static uint32_t AboutOneMillisecond(uint32_t ui32Counted) { return ui32Counted > 15000 && ui32Counted < 17000; }

int main(void) {
  ProbeStart("sleep");
  HWREG(SYSCTL_RCGC_BASE + SYSCTL_O_TIMER) = 0x03;
  HWREG(SYSCTL_RCGC_BASE + SYSCTL_O_WTIMER) = 0x01;
  while ((HWREG(SYSCTL_PR_BASE + SYSCTL_O_TIMER) & 0x03) != 0x03 ||
         (HWREG(SYSCTL_PR_BASE + SYSCTL_O_WTIMER) & 0x01) == 0) {
  }
  HWREG(NVIC_EN0) = (1u << INT_TIMER0A) | (1u << INT_TIMER1A);
  HwIntMasterEnable();

  // RCC.ACG clear: sleep keeps the run-mode gating, whatever SCGC says.
  ProbeCheck("RCC.ACG at reset", HWREG(SYSCTL_RCC) & RCC_ACG, 0);
  HWREG(SYSCTL_SCGC_BASE + SYSCTL_O_TIMER) = 0;
  SleepOnce();
  ProbeCheck("ACG clear: the timer due first wakes the core", g_ui32Order, 1);
  ProbeCheck("  the other timer counted through the sleep", AboutOneMillisecond(g_pui32Counted[1]), 1);
  ProbeDelay(20000);
  ProbeCheck("  and the other timer's time-out followed", g_pui32Wakes[1], 1);

  // ACG set, sleep: only timer 1 (and no wide timer) clocked by SCGC.
  HWREG(SYSCTL_RCC) |= RCC_ACG;
  ProbeCheck("RCC.ACG set", HWREG(SYSCTL_RCC) & RCC_ACG, RCC_ACG);
  HWREG(SYSCTL_SCGC_BASE + SYSCTL_O_TIMER) = 0x02;
  HWREG(SYSCTL_SCGC_BASE + SYSCTL_O_WTIMER) = 0;
  HWREG(SYSCTL_DCGC_BASE + SYSCTL_O_TIMER) = 0x01;  // deep sleep's, not used in sleep
  HWREG(WTIMER0_BASE + GPTM_TAMR) = GPTM_MR_PERIODIC;
  HWREG(WTIMER0_BASE + GPTM_TBILR) = 0;
  HWREG(WTIMER0_BASE + GPTM_TAILR) = 0xFFFFFFFF;
  HWREG(WTIMER0_BASE + GPTM_CTL) = 1;
  uint32_t ui32WideBefore = HWREG(WTIMER0_BASE + GPTM_TAV);
  SleepOnce();
  uint32_t ui32WideCounted = ui32WideBefore - HWREG(WTIMER0_BASE + GPTM_TAV);
  HWREG(WTIMER0_BASE + GPTM_CTL) = 0;
  ProbeCheck("sleep, timer 0 gated off by SCGC: timer 1 wakes the core", g_ui32Order, 2);
  ProbeCheck("  timer 0 held its count while the core slept", g_pui32Counted[0] < 1000, 1);
  ProbeCheck("  the wide timer gated off by SCGCWTIMER held its count", ui32WideCounted < 1000, 1);
  ProbeCheck("  timer 0 had not timed out", g_ui32Timer0AtWake, 0);
  ProbeDelay(20000);
  ProbeCheck("  awake, timer 0 counts again and times out", g_pui32Wakes[0], 1);

  // Deep sleep: DCGC decides, SCGC no longer matters.
  HWREG(NVIC_SYS_CTRL) |= SCR_SLEEPDEEP;
  HWREG(SYSCTL_SCGC_BASE + SYSCTL_O_TIMER) = 0x01;
  HWREG(SYSCTL_DCGC_BASE + SYSCTL_O_TIMER) = 0x02;
  SleepOnce();
  ProbeCheck("deep sleep, timer 0 gated off by DCGC: timer 1 wakes the core", g_ui32Order, 2);
  ProbeCheck("  timer 0 held its count", g_pui32Counted[0] < 1000, 1);
  ProbeDelay(20000);
  ProbeCheck("  awake, timer 0 times out", g_pui32Wakes[0], 1);
  HWREG(SYSCTL_DCGC_BASE + SYSCTL_O_TIMER) = 0x03;
  SleepOnce();
  ProbeCheck("deep sleep, both clocked by DCGC: timer 0 wakes the core", g_ui32Order, 1);
  ProbeCheck("  timer 1 counted through the sleep", AboutOneMillisecond(g_pui32Counted[1]), 1);
  HWREG(NVIC_SYS_CTRL) &= ~SCR_SLEEPDEEP;
  HWREG(SYSCTL_RCC) &= ~RCC_ACG;

  // WFE: with the event register set (SEV) it returns at once and clears
  // it; clear, the core sleeps as in WFI until an interrupt.
  Forget();
  Arm(TIMER1_BASE, 48000);
  uint32_t ui32Start = HWREG(TIMER1_BASE + GPTM_TAV);
  __asm volatile("sev\n\twfe" ::: "memory");
  uint32_t ui32AfterSev = HWREG(TIMER1_BASE + GPTM_TAV);
  uint32_t ui32WakesAfterSev = g_pui32Wakes[1];
  __asm volatile("wfe" ::: "memory");
  uint32_t ui32WakesAfterWfe = g_pui32Wakes[1];
  ProbeCheck("SEV then WFE: returns at once", ui32Start - ui32AfterSev < 1000, 1);
  ProbeCheck("  before any interrupt", ui32WakesAfterSev, 0);
  ProbeCheck("WFE again: sleeps until timer 1's interrupt", ui32WakesAfterWfe, 1);

  ProbeDone();
}
