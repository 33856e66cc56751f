// Bit-band aliases: a word in SRAM and peripheral registers (the GPIO
// clock gate, port F's set-up and data) changed and read one bit at a time.
#include "hw/hw_reg.h"
#include "inc/hw_gpio.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "probe_report.h"

// The alias word of bit `bit` of the word at `address`.
static uint32_t SramBit(uint32_t ui32Address, uint32_t ui32Bit) {
  return SRAM_BITBAND_BASE + (ui32Address - SRAM_BASE) * 32 + ui32Bit * 4;
}
static uint32_t PeriphBit(uint32_t ui32Address, uint32_t ui32Bit) {
  return PERIPH_BITBAND_BASE + (ui32Address - 0x40000000) * 32 + ui32Bit * 4;
}

static volatile uint32_t g_ui32Word;

int main(void) {
  ProbeStart("bitband");

  uint32_t ui32Word = (uint32_t)(uintptr_t)&g_ui32Word;
  g_ui32Word = 0;
  HWREG(SramBit(ui32Word, 5)) = 1;
  ProbeCheck("SRAM word after setting bit 5", g_ui32Word, 0x00000020);
  HWREG(SramBit(ui32Word, 31)) = 3;  // only bit 0 of the value counts
  ProbeCheck("SRAM word after setting bit 31", g_ui32Word, 0x80000020);
  ProbeCheck("alias of bit 5 reads 1", HWREG(SramBit(ui32Word, 5)), 1);
  ProbeCheck("alias of bit 4 reads 0", HWREG(SramBit(ui32Word, 4)), 0);
  HWREG(SramBit(ui32Word, 5)) = 0xFFFFFFFE;
  ProbeCheck("SRAM word after clearing bit 5", g_ui32Word, 0x80000000);
  g_ui32Word = 0x00010000;
  ProbeCheck("alias follows a plain store", HWREG(SramBit(ui32Word, 16)), 1);
  ProbeCheck("alias read as a byte", HWREGB(SramBit(ui32Word, 16)), 1);

  HWREG(PeriphBit(SYSCTL_RCGCGPIO, 5)) = 1;
  ProbeCheck("RCGCGPIO after setting port F's bit", HWREG(SYSCTL_RCGCGPIO), 0x21);
  while (HWREG(PeriphBit(SYSCTL_PRGPIO, 5)) == 0) {
  }
  ProbeCheck("PRGPIO bit 5 through its alias", HWREG(PeriphBit(SYSCTL_PRGPIO, 5)), 1);
  HWREG(PeriphBit(GPIO_PORTF_BASE + GPIO_O_DEN, 1)) = 1;
  HWREG(PeriphBit(GPIO_PORTF_BASE + GPIO_O_DIR, 1)) = 1;
  HWREG(PeriphBit(GPIO_PORTF_BASE + GPIO_O_DIR, 3)) = 1;
  ProbeCheck("GPIODIR after two bit stores", HWREG(GPIO_PORTF_BASE + GPIO_O_DIR), 0x0A);
  HWREG(PeriphBit(GPIO_PORTF_BASE + GPIO_O_DATA + 0x3FC, 1)) = 1;
  ProbeCheck("GPIODATA after setting PF1", HWREG(GPIO_PORTF_BASE + GPIO_O_DATA + 0x3FC), 0x02);
  ProbeCheck("PF1 read through its alias", HWREG(PeriphBit(GPIO_PORTF_BASE + GPIO_O_DATA + 0x3FC, 1)), 1);
  HWREG(PeriphBit(GPIO_PORTF_BASE + GPIO_O_DATA + 0x3FC, 1)) = 0;
  ProbeCheck("GPIODATA after clearing PF1", HWREG(GPIO_PORTF_BASE + GPIO_O_DATA + 0x3FC), 0);

  ProbeDone();
}
