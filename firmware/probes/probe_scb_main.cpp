// The system control block: identification and reset values, which bits of
// each register exist, PendSV through ICSR, what ICSR and SHCSR show inside
// a handler, and AIRCR.PRIGROUP deciding whether SysTick pre-empts PendSV.
#include "hw/hw_core.h"
#include "hw/hw_reg.h"
#include "inc/hw_nvic.h"
#include "probe_report.h"

static volatile uint32_t g_ui32PendSvRuns;
static volatile uint32_t g_ui32SysTickRuns;
static volatile uint32_t g_ui32InsideIcsr;
static volatile uint32_t g_ui32InsideShcsr;
static volatile uint32_t g_ui32Preempted;  // SysTick ran before PendSV's end
static volatile uint32_t g_ui32PendSysTick;

void PendSvHandler(void) {
  g_ui32PendSvRuns++;
  g_ui32InsideIcsr = HWREG(NVIC_INT_CTRL);
  g_ui32InsideShcsr = HWREG(NVIC_SYS_HND_CTRL);
  if (g_ui32PendSysTick) {
    uint32_t ui32Before = g_ui32SysTickRuns;
    ProbePend(NVIC_INT_CTRL_PENDSTSET);
    g_ui32Preempted = g_ui32SysTickRuns != ui32Before;
  }
}

void SysTickHandler(void) { g_ui32SysTickRuns++; }

// PendSV at priority 0x60, SysTick at 0x40, under a PRIGROUP: whether
// SysTick, pended inside PendSV's handler, pre-empted it.
static uint32_t PreemptsUnder(uint32_t ui32PriGroup) {
  HWREG(NVIC_APINT) = NVIC_APINT_VECTKEY | (ui32PriGroup << NVIC_APINT_PRIGROUP_S);
  HWREG(NVIC_SYS_PRI3) = 0x40600000;
  g_ui32Preempted = 0;
  g_ui32SysTickRuns = 0;
  g_ui32PendSysTick = 1;
  ProbePend(NVIC_INT_CTRL_PEND_SV);
  g_ui32PendSysTick = 0;
  return g_ui32Preempted;
}

int main(void) {
  ProbeStart("scb");

  static const tProbeRegister psReset[] = {
      {"CPUID", NVIC_CPUID, 0x410FC241},
      {"ICSR at reset", NVIC_INT_CTRL, 0},
      {"VTOR at reset", NVIC_VTABLE, 0},
      {"AIRCR at reset", NVIC_APINT, 0xFA050000},
      {"SCR at reset", NVIC_SYS_CTRL, 0},
      {"CCR at reset", NVIC_CFG_CTRL, 0x00000200},
      {"SHPR1 at reset", NVIC_SYS_PRI1, 0},
      {"SHPR2 at reset", NVIC_SYS_PRI2, 0},
      {"SHPR3 at reset", NVIC_SYS_PRI3, 0},
      {"SHCSR at reset", NVIC_SYS_HND_CTRL, 0},
      {"CFSR at reset", NVIC_FAULT_STAT, 0},
      {"HFSR at reset", NVIC_HFAULT_STAT, 0},
      {"ICTR (interrupt lines)", NVIC_INT_TYPE, 4},
  };
  ProbeCheckTable(psReset, PROBE_COUNT(psReset));

  // Bits that exist: all ones written, what reads back.
  static const tProbeRegister psBits[] = {
      {"SHPR1 implemented bits", NVIC_SYS_PRI1, 0x00E0E0E0},
      {"SHPR2 implemented bits", NVIC_SYS_PRI2, 0xE0000000},
      {"SHPR3 implemented bits", NVIC_SYS_PRI3, 0xE0E000E0},
      {"SCR implemented bits", NVIC_SYS_CTRL, 0x00000016},
  };
  for (uint32_t i = 0; i < PROBE_COUNT(psBits); i++) {
    HWREG(psBits[i].ui32Address) = 0xFFFFFFFF;
  }
  ProbeCheckTable(psBits, PROBE_COUNT(psBits));
  for (uint32_t i = 0; i < PROBE_COUNT(psBits); i++) {
    HWREG(psBits[i].ui32Address) = 0;
  }
  HWREG(NVIC_CFG_CTRL) = 0;
  ProbeCheck("CCR keeps STKALIGN", HWREG(NVIC_CFG_CTRL), 0x00000200);

  // SHPR takes byte stores, one priority a byte.
  HWREGB(NVIC_SYS_PRI3 + 3) = 0xFF;
  ProbeCheck("SHPR3 after a byte store to SysTick's priority", HWREG(NVIC_SYS_PRI3), 0xE0000000);
  ProbeCheck("SHPR3 read as a halfword", HWREGH(NVIC_SYS_PRI3 + 2), 0xE000);
  HWREG(NVIC_SYS_PRI3) = 0;

  // AIRCR: the key guards writes; PRIGROUP reads back.
  HWREG(NVIC_APINT) = 0x00000500;
  ProbeCheck("AIRCR ignores a write without the key", HWREG(NVIC_APINT), 0xFA050000);
  HWREG(NVIC_APINT) = NVIC_APINT_VECTKEY | (5 << NVIC_APINT_PRIGROUP_S);
  ProbeCheck("AIRCR.PRIGROUP reads back", HWREG(NVIC_APINT), 0xFA050500);
  HWREG(NVIC_APINT) = NVIC_APINT_VECTKEY;

  // PendSV held back by PRIMASK, then taken.
  HwIntMasterDisable();
  HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_PEND_SV;
  ProbeCheck("ICSR.PENDSVSET reads back", HWREG(NVIC_INT_CTRL) & NVIC_INT_CTRL_PEND_SV, NVIC_INT_CTRL_PEND_SV);
  ProbeCheck("ICSR.VECTPENDING names PendSV", (HWREG(NVIC_INT_CTRL) >> NVIC_INT_CTRL_VEC_PEN_S) & 0xFF, 14);
  ProbeCheck("ICSR.ISRPENDING stays clear for PendSV", HWREG(NVIC_INT_CTRL) & NVIC_INT_CTRL_ISR_PEND, 0);
  HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_UNPEND_SV;
  ProbeCheck("ICSR.PENDSVCLR clears it", HWREG(NVIC_INT_CTRL) & NVIC_INT_CTRL_PEND_SV, 0);
  HwIntMasterEnable();
  ProbeCheck("no PendSV after the clear", g_ui32PendSvRuns, 0);
  ProbePend(NVIC_INT_CTRL_PEND_SV);
  ProbeCheck("PendSV taken once unmasked", g_ui32PendSvRuns, 1);
  ProbeCheck("ICSR.VECTACTIVE in PendSV's handler", g_ui32InsideIcsr & NVIC_INT_CTRL_VEC_ACT_M, 14);
  ProbeCheck("ICSR.RETTOBASE in PendSV's handler", g_ui32InsideIcsr & NVIC_INT_CTRL_RET_BASE,
             NVIC_INT_CTRL_RET_BASE);
  ProbeCheck("SHCSR.PENDSVACT in PendSV's handler", g_ui32InsideShcsr & NVIC_SYS_HND_CTRL_PNDSV,
             NVIC_SYS_HND_CTRL_PNDSV);
  ProbeCheck("SHCSR.PENDSVACT after the return", HWREG(NVIC_SYS_HND_CTRL) & NVIC_SYS_HND_CTRL_PNDSV, 0);

  // 0x40 against 0x60: different groups under PRIGROUP 0 to 4, the same
  // group (0x40) under 5, no pre-emption at all under 7.
  ProbeCheck("SysTick pre-empts PendSV under PRIGROUP 0", PreemptsUnder(0), 1);
  ProbeCheck("SysTick pre-empts PendSV under PRIGROUP 4", PreemptsUnder(4), 1);
  ProbeCheck("SysTick waits for PendSV under PRIGROUP 5", PreemptsUnder(5), 0);
  ProbeCheck("SysTick still taken after PendSV under PRIGROUP 5", g_ui32SysTickRuns, 1);
  ProbeCheck("SysTick waits for PendSV under PRIGROUP 7", PreemptsUnder(7), 0);
  HWREG(NVIC_APINT) = NVIC_APINT_VECTKEY;
  HWREG(NVIC_SYS_PRI3) = 0;

  ProbeDone();
}
