// Faults the program takes: a load from and a store to a port whose clock
// is gated and a load from an address with nothing behind it (BusFault, or
// HardFault with FORCED while BusFault is disabled), an undefined
// instruction and an unaligned multiple load (UsageFault, or HardFault),
// with the fault status and address registers each leaves. The handlers
// record what they saw and step over the faulting instruction.
#include "hw/hw_reg.h"
#include "inc/hw_memmap.h"
#include "inc/hw_nvic.h"
#include "probe_report.h"

static volatile uint32_t g_ui32Exception;
static volatile uint32_t g_ui32Cfsr;
static volatile uint32_t g_ui32Hfsr;
static volatile uint32_t g_ui32Bfar;

// Called by the handlers with the stacked frame and the exception number.
extern "C" void ProbeFaultRecord(uint32_t *pui32Frame, uint32_t ui32Exception) {
  g_ui32Exception = ui32Exception;
  g_ui32Cfsr = HWREG(NVIC_FAULT_STAT);
  g_ui32Hfsr = HWREG(NVIC_HFAULT_STAT);
  g_ui32Bfar = HWREG(NVIC_FAULT_ADDR);
  HWREG(NVIC_FAULT_STAT) = g_ui32Cfsr;  // write one to clear
  HWREG(NVIC_HFAULT_STAT) = g_ui32Hfsr;
  // Past the faulting instruction: 32-bit encodings start 0b11101, 0b11110, 0b11111.
  uint32_t ui32First = HWREGH(pui32Frame[6]);
  pui32Frame[6] += (ui32First >> 11) >= 0x1D ? 4 : 2;
}

extern "C" __attribute__((naked)) void HardFaultHandler(void) {
  __asm volatile("mrs r0, msp\n\tmovs r1, #3\n\tb ProbeFaultRecord");
}
extern "C" __attribute__((naked)) void BusFaultHandler(void) {
  __asm volatile("mrs r0, msp\n\tmovs r1, #5\n\tb ProbeFaultRecord");
}
extern "C" __attribute__((naked)) void UsageFaultHandler(void) {
  __asm volatile("mrs r0, msp\n\tmovs r1, #6\n\tb ProbeFaultRecord");
}

static void Forget(void) {
  g_ui32Exception = 0;
  g_ui32Cfsr = 0;
  g_ui32Hfsr = 0;
  g_ui32Bfar = 0;
}

static void Expect(const char *pcWhat, uint32_t ui32Exception, uint32_t ui32Cfsr, uint32_t ui32Hfsr) {
  ProbeCheck(pcWhat, g_ui32Exception, ui32Exception);
  ProbeCheck("  CFSR", g_ui32Cfsr, ui32Cfsr);
  ProbeCheck("  HFSR", g_ui32Hfsr, ui32Hfsr);
}

// Port B is never clocked here.
#define GATED_DATA (GPIO_PORTB_BASE + 0x3FC)

static uint32_t g_pui32Words[3];

int main(void) {
  ProbeStart("faults");

  HWREG(NVIC_SYS_HND_CTRL) = NVIC_SYS_HND_CTRL_BUS | NVIC_SYS_HND_CTRL_USAGE;
  Forget();
  (void)HWREG(GATED_DATA);
  Expect("load from a gated port: BusFault", 5, 0x00008200, 0);
  ProbeCheck("  BFAR", g_ui32Bfar, GATED_DATA);
  Forget();
  HWREG(GATED_DATA) = 1;
  Expect("store to a gated port: BusFault, imprecise", 5, 0x00000400, 0);
  Forget();
  (void)HWREG(0x30000000);
  Expect("load from nothing: BusFault", 5, 0x00008200, 0);
  ProbeCheck("  BFAR", g_ui32Bfar, 0x30000000);
  Forget();
  __asm volatile("udf #0");
  Expect("undefined instruction: UsageFault", 6, 0x00010000, 0);
  Forget();
  {
    uint32_t ui32Address = (uint32_t)(uintptr_t)g_pui32Words + 2;
    __asm volatile("ldm %0, {r2, r3}" : : "r"(ui32Address) : "r2", "r3", "memory");
  }
  Expect("unaligned multiple load: UsageFault", 6, 0x01000000, 0);

  HWREG(NVIC_SYS_HND_CTRL) = 0;
  Forget();
  (void)HWREG(GATED_DATA);
  Expect("load from a gated port, BusFault disabled: HardFault", 3, 0x00008200, 0x40000000);
  Forget();
  __asm volatile("udf #0");
  Expect("undefined instruction, UsageFault disabled: HardFault", 3, 0x00010000, 0x40000000);

  ProbeCheck("CFSR after the handlers cleared it", HWREG(NVIC_FAULT_STAT), 0);
  ProbeCheck("HFSR after the handlers cleared it", HWREG(NVIC_HFAULT_STAT), 0);
  ProbeDone();
}
