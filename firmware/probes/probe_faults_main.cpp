// Faults the program takes: a load from and a store to a port whose clock
// is gated and a load from an address with nothing behind it (BusFault, or
// HardFault with FORCED while BusFault is disabled), an undefined
// instruction and an unaligned multiple load (UsageFault, or HardFault),
// with the fault status and address registers each leaves; division by zero
// and unaligned single accesses, which trap only with their CCR bits set.
// The handlers record what they saw and step over the faulting instruction.
#include "hw/hw_reg.h"
#include "inc/hw_memmap.h"
#include "inc/hw_nvic.h"
#include "probe_report.h"

static volatile uint32_t g_ui32Exception;
static volatile uint32_t g_ui32Cfsr;
static volatile uint32_t g_ui32Hfsr;
static volatile uint32_t g_ui32Bfar;
static volatile uint32_t g_ui32StackedXpsr;

#define CCR_UNALIGN_TRP 0x00000008
#define CCR_DIV_0_TRP 0x00000010

// Called by the handlers with the stacked frame and the exception number.
extern "C" void ProbeFaultRecord(uint32_t *pui32Frame, uint32_t ui32Exception) {
  g_ui32Exception = ui32Exception;
  g_ui32Cfsr = HWREG(NVIC_FAULT_STAT);
  g_ui32Hfsr = HWREG(NVIC_HFAULT_STAT);
  g_ui32Bfar = HWREG(NVIC_FAULT_ADDR);
  g_ui32StackedXpsr = pui32Frame[7];
  HWREG(NVIC_FAULT_STAT) = g_ui32Cfsr;  // write one to clear
  HWREG(NVIC_HFAULT_STAT) = g_ui32Hfsr;
  ProbeSkipFaultingInstruction(pui32Frame);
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

static uint32_t Divide(uint32_t ui32Num, uint32_t ui32Den) {
  uint32_t ui32Quotient = 0x55;
  __asm volatile("udiv %0, %1, %2" : "+r"(ui32Quotient) : "r"(ui32Num), "r"(ui32Den));
  return ui32Quotient;
}

static int32_t SignedDivide(int32_t i32Num, int32_t i32Den) {
  int32_t i32Quotient = 0x55;
  __asm volatile("sdiv %0, %1, %2" : "+r"(i32Quotient) : "r"(i32Num), "r"(i32Den));
  return i32Quotient;
}

static uint32_t LoadWord(uint32_t ui32Address) {
  uint32_t ui32Value = 0x55;
  __asm volatile("ldr %0, [%1]" : "+r"(ui32Value) : "r"(ui32Address) : "memory");
  return ui32Value;
}

static uint32_t LoadHalf(uint32_t ui32Address) {
  uint32_t ui32Value = 0x55;
  __asm volatile("ldrh %0, [%1]" : "+r"(ui32Value) : "r"(ui32Address) : "memory");
  return ui32Value;
}

static void StoreHalf(uint32_t ui32Address, uint32_t ui32Value) {
  __asm volatile("strh %0, [%1]" : : "r"(ui32Value), "r"(ui32Address) : "memory");
}

// A halfword store as the last instruction of an IT block.
static void StoreHalfIfEqual(uint32_t ui32Address, uint32_t ui32Value) {
  __asm volatile("cmp %0, %0\n\tit eq\n\tstrheq %0, [%1]" : : "r"(ui32Value), "r"(ui32Address) : "cc", "memory");
}

// The trapped divide first of two in an IT block: the engine runs the
// block whole, so the add after it must count once, on the return.
static uint32_t g_ui32Count;
static uint32_t DivideThenCountIfEqual(uint32_t ui32Num, uint32_t ui32Den) {
  uint32_t ui32Quotient = 0x55;
  uint32_t ui32Count = g_ui32Count;
  __asm volatile("cmp %2, %2\n\titt eq\n\tudiveq %0, %2, %3\n\taddeq %1, %1, #1"
                 : "+r"(ui32Quotient), "+r"(ui32Count)
                 : "r"(ui32Num), "r"(ui32Den)
                 : "cc");
  g_ui32Count = ui32Count;
  return ui32Quotient;
}

// The trapped divide as the last instruction of an IT block.
static uint32_t DivideIfEqual(uint32_t ui32Num, uint32_t ui32Den) {
  uint32_t ui32Quotient = 0x55;
  __asm volatile("cmp %1, %1\n\tit eq\n\tudiveq %0, %1, %2"
                 : "+r"(ui32Quotient)
                 : "r"(ui32Num), "r"(ui32Den)
                 : "cc");
  return ui32Quotient;
}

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

  // Division by zero: 0 without the trap, a UsageFault with it.
  static volatile uint32_t s_ui32Zero = 0;
  Forget();
  ProbeCheck("UDIV by zero, CCR.DIV_0_TRP clear: quotient 0", Divide(7, s_ui32Zero), 0);
  ProbeCheck("  no fault", g_ui32Exception, 0);
  HWREG(NVIC_CFG_CTRL) |= CCR_DIV_0_TRP;
  ProbeCheck("CCR.DIV_0_TRP reads back", HWREG(NVIC_CFG_CTRL) & CCR_DIV_0_TRP, CCR_DIV_0_TRP);
  Forget();
  ProbeCheck("UDIV by zero, trapped: the quotient register kept", Divide(7, s_ui32Zero), 0x55);
  Expect("  UsageFault with DIVBYZERO", 6, 0x02000000, 0);
  Forget();
  ProbeCheck("SDIV by zero, trapped: the quotient register kept", (uint32_t)SignedDivide(-7, (int32_t)s_ui32Zero),
             0x55);
  Expect("  UsageFault with DIVBYZERO", 6, 0x02000000, 0);
  Forget();
  ProbeCheck("UDIV by 2 with the trap set", Divide(7, 2), 3);
  ProbeCheck("  no fault", g_ui32Exception, 0);
  Forget();
  ProbeCheck("trapped UDIVEQ ending an IT block: the quotient register kept", DivideIfEqual(7, s_ui32Zero), 0x55);
  Expect("  UsageFault with DIVBYZERO", 6, 0x02000000, 0);
  ProbeCheck("  stacked xPSR keeps its IT state (EQ, last)", g_ui32StackedXpsr & 0x0600FC00u, 0x00000800);
  Forget();
  g_ui32Count = 0;
  ProbeCheck("trapped UDIVEQ first of an IT block: the quotient register kept",
             DivideThenCountIfEqual(7, s_ui32Zero), 0x55);
  Expect("  UsageFault with DIVBYZERO", 6, 0x02000000, 0);
  ProbeCheck("  the block's next instruction ran once", g_ui32Count, 1);
  ProbeCheck("  stacked xPSR keeps its IT state (EQ, one more)", g_ui32StackedXpsr & 0x0600FC00u, 0x00000400);
  HWREG(NVIC_CFG_CTRL) &= ~CCR_DIV_0_TRP;

  // Unaligned single accesses: done without the trap, a UsageFault with it.
  g_pui32Words[0] = 0x44332211;
  g_pui32Words[1] = 0x88776655;
  uint32_t ui32Odd = (uint32_t)(uintptr_t)g_pui32Words + 1;
  Forget();
  ProbeCheck("unaligned LDR, CCR.UNALIGN_TRP clear: the bytes there", LoadWord(ui32Odd), 0x55443322);
  ProbeCheck("unaligned LDRH, trap clear", LoadHalf(ui32Odd), 0x3322);
  ProbeCheck("  no fault", g_ui32Exception, 0);
  HWREG(NVIC_CFG_CTRL) |= CCR_UNALIGN_TRP;
  Forget();
  ProbeCheck("unaligned LDR, trapped: the register kept", LoadWord(ui32Odd), 0x55);
  Expect("  UsageFault with UNALIGNED", 6, 0x01000000, 0);
  Forget();
  ProbeCheck("unaligned LDRH, trapped: the register kept", LoadHalf(ui32Odd), 0x55);
  Expect("  UsageFault with UNALIGNED", 6, 0x01000000, 0);
  Forget();
  StoreHalf(ui32Odd + 2, 0xAAAA);
  Expect("unaligned STRH, trapped: UsageFault with UNALIGNED", 6, 0x01000000, 0);
  ProbeCheck("  memory unchanged", g_pui32Words[0], 0x44332211);
  Forget();
  StoreHalfIfEqual(ui32Odd, 0xCCCC);
  Expect("trapped STRHEQ ending an IT block: UsageFault with UNALIGNED", 6, 0x01000000, 0);
  ProbeCheck("  memory unchanged", g_pui32Words[0], 0x44332211);
  Forget();
  StoreHalf(ui32Odd + 3, 0xBBBB);
  ProbeCheck("aligned STRH with the trap set: stored", g_pui32Words[1], 0x8877BBBB);
  ProbeCheck("  no fault", g_ui32Exception, 0);
  HWREG(NVIC_CFG_CTRL) &= ~CCR_UNALIGN_TRP;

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
