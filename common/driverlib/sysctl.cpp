// System control on the RCC/RCC2 clock registers and the per-class gating,
// ready and reset registers.
#include "driverlib/sysctl.h"

#include "hw/hw_core.h"
#include "hw/hw_reg.h"
#include "inc/hw_sysctl.h"

// Output of the PLL when it is locked; without DIV400 it reaches the
// divider halved.
#define PLL_OUTPUT_HZ 400000000u

// Polls of a status bit before giving up on a clock source.
#define CLOCK_WAIT_POLLS 0x80000u

// Bits of a configuration word and of RCC that SysCtlClockSet owns.
#define CONFIG_RCC2_FORM SYSCTL_RCC2_USERCC2
#define CONFIG_OSC_M SYSCTL_RCC_OSCSRC_M
#define RCC_CLOCK_BITS                                                           \
  (SYSCTL_RCC_MOSCDIS | SYSCTL_RCC_OSCSRC_M | SYSCTL_RCC_XTAL_M | SYSCTL_RCC_PWRDN | \
   SYSCTL_RCC_BYPASS)

static bool PollStatus(uint32_t ui32Address, uint32_t ui32Bit) {
  for (uint32_t ui32Poll = 0; ui32Poll < CLOCK_WAIT_POLLS; ui32Poll++) {
    if (HWREG(ui32Address) & ui32Bit) {
      return true;
    }
  }
  return false;
}

void SysCtlClockSet(uint32_t ui32Config) {
  uint32_t ui32RCC = HWREG(SYSCTL_RCC);
  uint32_t ui32RCC2 = HWREG(SYSCTL_RCC2);
  const bool bRCC2Form = (ui32Config & CONFIG_RCC2_FORM) != 0;
  const bool bUsePLL = (ui32Config & SYSCTL_RCC_BYPASS) == 0;
  const bool bPLLOn = (ui32Config & SYSCTL_RCC_PWRDN) == 0;
  const uint32_t ui32Osc = ui32Config & CONFIG_OSC_M;

  // What the PLL runs from now, to tell whether it has to lock again.
  const bool bOldRCC2 = (ui32RCC2 & SYSCTL_RCC2_USERCC2) != 0;
  const bool bPLLWasOn =
      bOldRCC2 ? !(ui32RCC2 & SYSCTL_RCC2_PWRDN2) : !(ui32RCC & SYSCTL_RCC_PWRDN);
  const uint32_t ui32OldOsc =
      bOldRCC2 ? (ui32RCC2 & SYSCTL_RCC2_OSCSRC2_M) : (ui32RCC & SYSCTL_RCC_OSCSRC_M);
  const bool bRelock = !bPLLWasOn || ui32OldOsc != ui32Osc ||
                       (ui32RCC & SYSCTL_RCC_XTAL_M) != (ui32Config & SYSCTL_RCC_XTAL_M);

  // Run from the raw oscillator while the PLL and the divider change.
  ui32RCC |= SYSCTL_RCC_BYPASS;
  ui32RCC &= ~SYSCTL_RCC_USESYSDIV;
  ui32RCC2 |= SYSCTL_RCC2_BYPASS2;
  HWREG(SYSCTL_RCC) = ui32RCC;
  HWREG(SYSCTL_RCC2) = ui32RCC2;

  // Start the main oscillator before anything may run from it.
  if (ui32Osc == SYSCTL_OSC_MAIN && !(ui32Config & SYSCTL_MAIN_OSC_DIS) &&
      (ui32RCC & SYSCTL_RCC_MOSCDIS)) {
    HWREG(SYSCTL_MISC) = SYSCTL_MISC_MOSCPUPMIS;
    ui32RCC &= ~SYSCTL_RCC_MOSCDIS;
    HWREG(SYSCTL_RCC) = ui32RCC;
    PollStatus(SYSCTL_RIS, SYSCTL_RIS_MOSCPUPRIS);
  }

  // Crystal, oscillator and PLL power, still bypassed.
  HWREG(SYSCTL_MISC) = SYSCTL_MISC_PLLLMIS;
  ui32RCC &= ~(RCC_CLOCK_BITS & ~SYSCTL_RCC_BYPASS);
  ui32RCC |= ui32Config & (RCC_CLOCK_BITS & ~SYSCTL_RCC_BYPASS);
  ui32RCC2 &= ~(SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_OSCSRC2_M | SYSCTL_RCC2_PWRDN2 |
                SYSCTL_RCC2_DIV400 | SYSCTL_RCC2_SYSDIV2_M | SYSCTL_RCC2_SYSDIV2LSB);
  ui32RCC2 |= ui32Osc;
  if (!bPLLOn) {
    ui32RCC2 |= SYSCTL_RCC2_PWRDN2;
  }

  // The system divider, in the form the configuration word carries.
  if (bRCC2Form) {
    ui32RCC2 |= ui32Config & (SYSCTL_RCC2_USERCC2 | SYSCTL_RCC2_DIV400 | SYSCTL_RCC2_SYSDIV2_M |
                              SYSCTL_RCC2_SYSDIV2LSB);
    ui32RCC |= SYSCTL_RCC_USESYSDIV;
  } else {
    ui32RCC &= ~SYSCTL_RCC_SYSDIV_M;
    ui32RCC |= ui32Config & (SYSCTL_RCC_SYSDIV_M | SYSCTL_RCC_USESYSDIV);
  }
  HWREG(SYSCTL_RCC) = ui32RCC;
  HWREG(SYSCTL_RCC2) = ui32RCC2;

  if (bUsePLL && bPLLOn) {
    // Hand the clock to the PLL only once it has locked.
    if (bRelock || !(HWREG(SYSCTL_PLLSTAT) & SYSCTL_PLLSTAT_LOCK)) {
      PollStatus(SYSCTL_RIS, SYSCTL_RIS_PLLLRIS);
    }
    ui32RCC &= ~SYSCTL_RCC_BYPASS;
    ui32RCC2 &= ~SYSCTL_RCC2_BYPASS2;
    HWREG(SYSCTL_RCC) = ui32RCC;
    HWREG(SYSCTL_RCC2) = ui32RCC2;
  }
}

uint32_t SysCtlClockGet(void) {
  const uint32_t ui32RCC = HWREG(SYSCTL_RCC);
  const uint32_t ui32RCC2 = HWREG(SYSCTL_RCC2);
  const bool bRCC2 = (ui32RCC2 & SYSCTL_RCC2_USERCC2) != 0;
  const uint32_t ui32Osc =
      bRCC2 ? (ui32RCC2 & SYSCTL_RCC2_OSCSRC2_M) : (ui32RCC & SYSCTL_RCC_OSCSRC_M);
  const bool bBypass = bRCC2 ? (ui32RCC2 & SYSCTL_RCC2_BYPASS2) != 0
                             : (ui32RCC & SYSCTL_RCC_BYPASS) != 0;
  const bool bPowerDown = bRCC2 ? (ui32RCC2 & SYSCTL_RCC2_PWRDN2) != 0
                                : (ui32RCC & SYSCTL_RCC_PWRDN) != 0;

  uint32_t ui32Clock;
  if (!bBypass) {
    if (bPowerDown) {
      return 0;
    }
    if (bRCC2 && (ui32RCC2 & SYSCTL_RCC2_DIV400)) {
      // SYSDIV2 with SYSDIV2LSB appended divides the 400 MHz output.
      const uint32_t ui32Div =
          ((ui32RCC2 & (SYSCTL_RCC2_SYSDIV2_M | SYSCTL_RCC2_SYSDIV2LSB)) >> 22) + 1;
      return PLL_OUTPUT_HZ / ui32Div;
    }
    ui32Clock = PLL_OUTPUT_HZ / 2;
  } else {
    switch (ui32Osc) {
      case SYSCTL_RCC2_OSCSRC2_MO: {
        const uint32_t ui32Xtal = (ui32RCC & SYSCTL_RCC_XTAL_M) >> SYSCTL_RCC_XTAL_S;
        if (ui32Xtal < SYSCTL_XTAL_FIRST || ui32Xtal - SYSCTL_XTAL_FIRST >= SYSCTL_XTAL_COUNT) {
          return 0;
        }
        ui32Clock = g_pui32SysCtlXtalHz[ui32Xtal - SYSCTL_XTAL_FIRST];
        break;
      }
      case SYSCTL_RCC2_OSCSRC2_IO:
        ui32Clock = 16000000;
        break;
      case SYSCTL_RCC2_OSCSRC2_IO4:
        ui32Clock = 4000000;
        break;
      case SYSCTL_RCC2_OSCSRC2_30:
        ui32Clock = 30000;
        break;
      case SYSCTL_RCC2_OSCSRC2_32:
        ui32Clock = 32768;
        break;
      default:
        return 0;
    }
  }

  // The PLL always goes through the divider; an oscillator only with USESYSDIV.
  if (!bBypass || (ui32RCC & SYSCTL_RCC_USESYSDIV)) {
    const uint32_t ui32Div =
        bRCC2 ? ((ui32RCC2 & SYSCTL_RCC2_SYSDIV2_M) >> SYSCTL_RCC2_SYSDIV2_S) + 1
              : ((ui32RCC & SYSCTL_RCC_SYSDIV_M) >> SYSCTL_RCC_SYSDIV_S) + 1;
    ui32Clock /= ui32Div;
  }
  return ui32Clock;
}

// Register of a block (0x500 reset, 0x600 gating, 0xA00 ready) and the bit
// that a peripheral identifier 0xF000ggbb selects; false for a malformed one.
static bool PeripheralBit(uint32_t ui32Peripheral, uint32_t ui32Block, uint32_t *pui32Address,
                          uint32_t *pui32Bit) {
  const uint32_t ui32Reg = (ui32Peripheral >> 8) & 0xFF;
  const uint32_t ui32Bit = ui32Peripheral & 0xFF;
  if ((ui32Peripheral & 0xFFFF0000) != 0xF0000000 || (ui32Reg & 3) != 0 || ui32Reg > 0x5C ||
      ui32Bit > 31) {
    return false;
  }
  *pui32Address = ui32Block + ui32Reg;
  *pui32Bit = 1u << ui32Bit;
  return true;
}

void SysCtlPeripheralEnable(uint32_t ui32Peripheral) {
  uint32_t ui32Address, ui32Bit;
  if (PeripheralBit(ui32Peripheral, SYSCTL_RCGC_BASE, &ui32Address, &ui32Bit)) {
    HWREG(ui32Address) |= ui32Bit;
  }
}

void SysCtlPeripheralDisable(uint32_t ui32Peripheral) {
  uint32_t ui32Address, ui32Bit;
  if (PeripheralBit(ui32Peripheral, SYSCTL_RCGC_BASE, &ui32Address, &ui32Bit)) {
    HWREG(ui32Address) &= ~ui32Bit;
  }
}

void SysCtlPeripheralReset(uint32_t ui32Peripheral) {
  uint32_t ui32Address, ui32Bit;
  if (PeripheralBit(ui32Peripheral, SYSCTL_SR_BASE, &ui32Address, &ui32Bit)) {
    HWREG(ui32Address) |= ui32Bit;
    // Hold the reset for a few cycles before releasing it.
    HwDelayLoop(16);
    HWREG(ui32Address) &= ~ui32Bit;
  }
}

bool SysCtlPeripheralReady(uint32_t ui32Peripheral) {
  uint32_t ui32Address, ui32Bit;
  if (!PeripheralBit(ui32Peripheral, SYSCTL_PR_BASE, &ui32Address, &ui32Bit)) {
    return false;
  }
  return (HWREG(ui32Address) & ui32Bit) != 0;
}

void SysCtlDelay(uint32_t ui32Count) { HwDelayLoop(ui32Count); }
