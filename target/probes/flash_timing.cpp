// A test program for the instruction-level board: the same delay loops run
// from flash, SRAM and ROM, first at 16 MHz from the crystal, then at 80 MHz
// from the PLL, where flash has wait states behind its prefetch buffer.
// Before and after each loop it stores its phase and reads a system control
// register: the bench takes its cycle count at that access.
#include <stdint.h>

#include "driverlib/rom.h"
#include "driverlib/sysctl.h"
#include "hw/hw_reg.h"
#include "inc/hw_sysctl.h"

extern "C" {
volatile uint32_t g_ui32ProbePhase;
}

typedef void (*tLoop)(uint32_t);

// subs r0, #1; bne .-2; bx lr: the delay loop, run from SRAM.
__attribute__((section(".data"))) static uint16_t g_pui16SramDelay[] = {0x3801, 0xD1FD, 0x4770};
// The long loop below, run from SRAM: subs, nine nops, bne back, bx lr.
__attribute__((section(".data"))) static uint16_t g_pui16SramLong[] = {
    0x3801, 0xBF00, 0xBF00, 0xBF00, 0xBF00, 0xBF00, 0xBF00, 0xBF00, 0xBF00, 0xBF00, 0xD1F4, 0x4770};

// A loop of 22 bytes on a line boundary: its branch back leaves for a line
// the two-line buffer no longer holds.
extern "C" __attribute__((naked, noinline, aligned(8))) void FlashLongLoop(uint32_t) {
  __asm volatile(
      "1: subs r0, #1\n\t"
      "nop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\t"
      "bne 1b\n\t"
      "bx lr");
}

static void Mark(uint32_t ui32Phase) {
  g_ui32ProbePhase = ui32Phase;
  (void)HWREG(SYSCTL_RCC);
}

static tLoop SramCode(uint16_t *pui16Code) {
  return reinterpret_cast<tLoop>(reinterpret_cast<uint32_t>(pui16Code) | 1u);
}

// Each loop with 1000, 2000 and 3000 passes: the last two differ by 1000
// passes, the call and marking around them being the same code reached the
// same way (the first run comes from elsewhere and fills the flash buffer
// differently).
static uint32_t Measure(uint32_t ui32Phase, tLoop pfnLoop) {
  for (uint32_t ui32Passes = 1000; ui32Passes <= 3000; ui32Passes += 1000) {
    Mark(ui32Phase++);
    pfnLoop(ui32Passes);
    Mark(ui32Phase++);
  }
  return ui32Phase;
}

static uint32_t MeasureAll(uint32_t ui32Phase) {
  ui32Phase = Measure(ui32Phase, SysCtlDelay);
  ui32Phase = Measure(ui32Phase, SramCode(g_pui16SramDelay));
  ui32Phase = Measure(ui32Phase, ROM_SysCtlDelay);
  ui32Phase = Measure(ui32Phase, FlashLongLoop);
  return Measure(ui32Phase, SramCode(g_pui16SramLong));
}

int main(void) {
  SysCtlClockSet(SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
  uint32_t ui32Phase = MeasureAll(1);
  SysCtlClockSet(SYSCTL_SYSDIV_2_5 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
  ui32Phase = MeasureAll(ui32Phase);
  Mark(0xFFFFFFFF);
  for (;;) {
  }
}
