// GPIO port F: reset values and identification registers, the
// interrupt-clear register read back, and the port moved to the
// high-performance bus aperture and back (GPIOHBCTL).
#include "hw/hw_reg.h"
#include "inc/hw_gpio.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "probe_report.h"

// Addresses port F through its APB aperture. The checks on the high-performance bus spell out the
// AHB base instead, so this macro serves only while bit 5 of GPIOHBCTL is clear.
#define PORTF(reg) (GPIO_PORTF_BASE + (reg))

int main(void) {
  ProbeStart("gpio");

  // Bit 5, port F's, is clear in this value, so the port starts on the APB.
  ProbeCheck("GPIOHBCTL at reset", HWREG(SYSCTL_GPIOHBCTL), 0x00007E00);
  // Bit 5 is port F; the OR keeps port A's clock, which ProbeStart turned on for the UART pins.
  // The loop then waits for the ready bit, because touching a port that is still gated raises a
  // BusFault.
  HWREG(SYSCTL_RCGCGPIO) |= 0x20;
  while ((HWREG(SYSCTL_PRGPIO) & 0x20) == 0) {
  }

  // Address bits 9:2 select the pins an access to GPIODATA reaches, so the offset 0x3FC reads all
  // eight.
  static const tProbeRegister psReset[] = {
      {"GPIODATA at reset", PORTF(GPIO_O_DATA + 0x3FC), 0},
      {"GPIODIR at reset", PORTF(GPIO_O_DIR), 0},
      {"GPIOIS at reset", PORTF(GPIO_O_IS), 0},
      {"GPIOIBE at reset", PORTF(GPIO_O_IBE), 0},
      {"GPIOIEV at reset", PORTF(GPIO_O_IEV), 0},
      {"GPIOIM at reset", PORTF(GPIO_O_IM), 0},
      {"GPIORIS at reset", PORTF(GPIO_O_RIS), 0},
      {"GPIOMIS at reset", PORTF(GPIO_O_MIS), 0},
      {"GPIOICR reads as zero", PORTF(GPIO_O_ICR), 0},
      {"GPIOAFSEL at reset", PORTF(GPIO_O_AFSEL), 0},
      {"GPIODR2R at reset", PORTF(GPIO_O_DR2R), 0xFF},
      {"GPIODR4R at reset", PORTF(GPIO_O_DR4R), 0},
      {"GPIODR8R at reset", PORTF(GPIO_O_DR8R), 0},
      {"GPIOODR at reset", PORTF(GPIO_O_ODR), 0},
      {"GPIOPUR at reset", PORTF(GPIO_O_PUR), 0},
      {"GPIOPDR at reset", PORTF(GPIO_O_PDR), 0},
      {"GPIOSLR at reset", PORTF(GPIO_O_SLR), 0},
      {"GPIODEN at reset", PORTF(GPIO_O_DEN), 0},
      {"GPIOLOCK at reset", PORTF(GPIO_O_LOCK), GPIO_LOCK_LOCKED},
      {"GPIOCR at reset (PF0 locked)", PORTF(GPIO_O_CR), 0xFE},
      {"GPIOAMSEL at reset", PORTF(GPIO_O_AMSEL), 0},
      {"GPIOPCTL at reset", PORTF(GPIO_O_PCTL), 0},
      {"GPIOADCCTL at reset", PORTF(GPIO_O_ADCCTL), 0},
      {"GPIODMACTL at reset", PORTF(GPIO_O_DMACTL), 0},
      {"GPIOPeriphID4", PORTF(0xFD0), 0x00},
      {"GPIOPeriphID5", PORTF(0xFD4), 0x00},
      {"GPIOPeriphID6", PORTF(0xFD8), 0x00},
      {"GPIOPeriphID7", PORTF(0xFDC), 0x00},
      {"GPIOPeriphID0", PORTF(0xFE0), 0x61},
      {"GPIOPeriphID1", PORTF(0xFE4), 0x00},
      {"GPIOPeriphID2", PORTF(0xFE8), 0x18},
      {"GPIOPeriphID3", PORTF(0xFEC), 0x01},
      {"GPIOPCellID0", PORTF(0xFF0), 0x0D},
      {"GPIOPCellID1", PORTF(0xFF4), 0xF0},
      {"GPIOPCellID2", PORTF(0xFF8), 0x05},
      {"GPIOPCellID3", PORTF(0xFFC), 0xB1},
  };
  // Has to run before the writes below, which change GPIODEN, GPIODIR, GPIOIBE and GPIODATA.
  ProbeCheckTable(psReset, PROBE_COUNT(psReset));

  // An edge on PF1 (an output; the interrupt logic sees the pad).
  HWREG(PORTF(GPIO_O_DEN)) = 0x02;
  HWREG(PORTF(GPIO_O_DIR)) = 0x02;
  // Either edge counts now. GPIOIEV is still 0, which alone would pick falling edges and miss the
  // rising one made next.
  HWREG(PORTF(GPIO_O_IBE)) = 0x02;
  // 0x02 << 2 puts only pin 1 in the address mask, so the store raises PF1 and leaves the other
  // pins alone.
  HWREG(PORTF(GPIO_O_DATA + (0x02 << 2))) = 0x02;
  // The raw status latches although GPIOIM is 0, so no interrupt reaches the processor.
  ProbeCheck("GPIORIS after an edge on PF1", HWREG(PORTF(GPIO_O_RIS)), 0x02);
  ProbeCheck("GPIOICR reads as zero with an edge latched", HWREG(PORTF(GPIO_O_ICR)), 0);
  ProbeCheck("GPIORIS kept by the read of GPIOICR", HWREG(PORTF(GPIO_O_RIS)), 0x02);
  HWREG(PORTF(GPIO_O_ICR)) = 0x02;
  ProbeCheck("GPIORIS cleared by a write to GPIOICR", HWREG(PORTF(GPIO_O_RIS)), 0);

  // The same port through the high-performance bus, then back.
  HWREG(SYSCTL_GPIOHBCTL) |= 0x20;
  ProbeCheck("GPIOHBCTL with port F on the high-performance bus", HWREG(SYSCTL_GPIOHBCTL), 0x00007E20);
  // Still the 0x02 written through the APB: both apertures reach one set of registers.
  ProbeCheck("GPIODIR through the high-performance bus", HWREG(GPIO_PORTF_AHB_BASE + GPIO_O_DIR), 0x02);
  HWREG(GPIO_PORTF_AHB_BASE + GPIO_O_DIR) = 0x0E;
  HWREG(GPIO_PORTF_AHB_BASE + GPIO_O_DEN) = 0x0E;
  HWREG(GPIO_PORTF_AHB_BASE + GPIO_O_DATA + 0x3FC) = 0x0C;
  ProbeCheck("GPIODATA through the high-performance bus", HWREG(GPIO_PORTF_AHB_BASE + GPIO_O_DATA + 0x3FC),
             0x0C);
  // The mask 0x04 lets only pin 2 through: of the 0x0C held, PF3 reads as 0 and 0x04 remains.
  ProbeCheck("GPIODATA masked by address bits", HWREG(GPIO_PORTF_AHB_BASE + GPIO_O_DATA + (0x04 << 2)), 0x04);
  // The switch back comes before the next PORTF access; the values then read are those stored
  // through the other bus.
  HWREG(SYSCTL_GPIOHBCTL) &= ~0x20u;
  ProbeCheck("GPIODIR back on the APB", HWREG(PORTF(GPIO_O_DIR)), 0x0E);
  ProbeCheck("GPIODATA back on the APB", HWREG(PORTF(GPIO_O_DATA + 0x3FC)), 0x0C);

  ProbeDone();
}
