// System control: identification, reset cause (power-on, then software
// reset, cleared by writing), the registers start-up code reads, which
// peripherals are present, the legacy gating registers against the
// per-class ones, and the PLL locking once powered.
#include "hw/hw_reg.h"
#include "inc/hw_nvic.h"
#include "inc/hw_sysctl.h"
#include "probe_report.h"

// Runs after the probe's own software reset: RESC shows only that cause.
static void AfterSoftwareReset(void) {
  ProbeStart("sysctl");
  ProbeCheck("RESC after a software reset", HWREG(SYSCTL_RESC), SYSCTL_RESC_SW);
  HWREG(SYSCTL_RESC) = 0;
  ProbeCheck("RESC cleared by writing 0", HWREG(SYSCTL_RESC), 0);
  ProbeDone();
}

int main(void) {
  if (HWREG(SYSCTL_RESC) == SYSCTL_RESC_SW) {
    AfterSoftwareReset();
  }
  uint32_t ui32Resc = HWREG(SYSCTL_RESC);
  ProbeStart("sysctl");
  ProbeCheck("RESC after power-on", ui32Resc, SYSCTL_RESC_POR);

  // ProbeStart clocked GPIO port A and UART0; the hibernation module is
  // clocked out of reset.
  static const tProbeRegister psReset[] = {
      {"DID0", SYSCTL_DID0, 0x10050102},
      {"DID1", SYSCTL_DID1, 0x10A1606E},
      {"RCC at reset", SYSCTL_RCC, 0x078E3AD1},
      {"RCC2 at reset", SYSCTL_RCC2, 0x07C06810},
      {"MOSCCTL at reset", SYSCTL_MOSCCTL, 0},
      {"PLLFREQ0 (16 MHz reference)", SYSCTL_PLLFREQ0, 0x00000032},
      {"PLLFREQ1", SYSCTL_PLLFREQ1, 0x00000001},
      {"PLLSTAT with the PLL powered down", SYSCTL_PLLSTAT, 0},
      {"RCGC0 (hibernation)", SYSCTL_RCGC0, 0x00000040},
      {"RCGC1 (UART0)", SYSCTL_RCGC1, 0x00000001},
      {"RCGC2 (GPIO port A)", SYSCTL_RCGC2, 0x00000001},
      {"SRCR2 at reset", SYSCTL_SRCR2, 0},
  };
  ProbeCheckTable(psReset, PROBE_COUNT(psReset));

  // Peripheral present, one register a class (TM4C123GH6PM).
  static const tProbeRegister psPresent[] = {
      {"PPWD", SYSCTL_PP_BASE + 0x00, 0x03},     {"PPTIMER", SYSCTL_PP_BASE + 0x04, 0x3F},
      {"PPGPIO", SYSCTL_PP_BASE + 0x08, 0x3F},   {"PPDMA", SYSCTL_PP_BASE + 0x0C, 0x01},
      {"PPHIB", SYSCTL_PP_BASE + 0x14, 0x01},    {"PPUART", SYSCTL_PP_BASE + 0x18, 0xFF},
      {"PPSSI", SYSCTL_PP_BASE + 0x1C, 0x0F},    {"PPI2C", SYSCTL_PP_BASE + 0x20, 0x0F},
      {"PPUSB", SYSCTL_PP_BASE + 0x28, 0x01},    {"PPCAN", SYSCTL_PP_BASE + 0x34, 0x03},
      {"PPADC", SYSCTL_PP_BASE + 0x38, 0x03},    {"PPACMP", SYSCTL_PP_BASE + 0x3C, 0x01},
      {"PPPWM", SYSCTL_PP_BASE + 0x40, 0x03},    {"PPQEI", SYSCTL_PP_BASE + 0x44, 0x03},
      {"PPEEPROM", SYSCTL_PP_BASE + 0x58, 0x01}, {"PPWTIMER", SYSCTL_PP_BASE + 0x5C, 0x3F},
  };
  ProbeCheckTable(psPresent, PROBE_COUNT(psPresent));

  // Legacy and per-class gating are two views of the same bits.
  HWREG(SYSCTL_RCGC2) |= 0x20;
  ProbeCheck("RCGCGPIO after RCGC2 enables port F", HWREG(SYSCTL_RCGCGPIO), 0x21);
  while ((HWREG(SYSCTL_PRGPIO) & 0x20) == 0) {
  }
  ProbeCheck("PRGPIO once port F is ready", HWREG(SYSCTL_PRGPIO), 0x21);
  HWREG(SYSCTL_RCGCGPIO) = 0x01;
  ProbeCheck("RCGC2 after RCGCGPIO drops port F", HWREG(SYSCTL_RCGC2), 0x01);
  HWREG(SYSCTL_RCGC1) |= 0x00030000;
  ProbeCheck("RCGCTIMER after RCGC1 enables timers 0 and 1", HWREG(SYSCTL_RCGC_BASE + 0x04), 0x03);
  HWREG(SYSCTL_SCGC_BASE + 0x08) = 0x03;
  ProbeCheck("SCGC2 after SCGCGPIO", HWREG(SYSCTL_SCGC2), 0x03);
  HWREG(SYSCTL_DCGC1) = 0x01;
  ProbeCheck("DCGCUART after DCGC1", HWREG(SYSCTL_DCGC_BASE + 0x18), 0x01);
  HWREG(SYSCTL_SRCR1) = 0x00010000;
  ProbeCheck("SRTIMER after SRCR1 resets timer 0", HWREG(SYSCTL_SR_BASE + 0x04), 0x01);
  HWREG(SYSCTL_SRCR1) = 0;
  ProbeCheck("SRTIMER released", HWREG(SYSCTL_SR_BASE + 0x04), 0);

  HWREG(SYSCTL_MOSCCTL) = 0x04;
  ProbeCheck("MOSCCTL.NOXTAL reads back", HWREG(SYSCTL_MOSCCTL), 0x04);
  HWREG(SYSCTL_MOSCCTL) = 0;

  // The PLL powered up (still bypassed) locks within its lock time.
  HWREG(SYSCTL_RCC) &= ~SYSCTL_RCC_PWRDN;
  ProbeDelay(2000);
  ProbeCheck("PLLSTAT.LOCK after power-up", HWREG(SYSCTL_PLLSTAT), SYSCTL_PLLSTAT_LOCK);
  ProbeCheck("RIS.PLLLRIS after power-up", HWREG(SYSCTL_RIS) & SYSCTL_RIS_PLLLRIS, SYSCTL_RIS_PLLLRIS);

  // RESC keeps the causes until software clears them; the software reset
  // adds its own.
  HWREG(SYSCTL_RESC) = 0;
  ProbeCheck("RESC before the software reset", HWREG(SYSCTL_RESC), 0);
  ProbeFlush();
  HWREG(NVIC_APINT) = NVIC_APINT_VECTKEY | NVIC_APINT_SYSRESETREQ;
  for (;;) {
  }
}
