// Floating-point context control: reset values and writable bits, the
// extended frame an exception leaves after FP code, with lazy stacking
// (room reserved, FPCCR.LSPACT and FPCAR set, the state written on the
// handler's first FP instruction, discarded on return when it used none)
// and without (written at entry), and a new context's FPSCR from FPDSCR.
#include "hw/hw_reg.h"
#include "inc/hw_nvic.h"
#include "probe_report.h"

#define MVFR0 0xE000EF40
#define MVFR1 0xE000EF44

// The handler runs an FP instruction (read by its assembly, hence unmangled).
extern "C" {
volatile uint32_t g_ui32UseFp;
}
static volatile uint32_t g_ui32ExcReturn;
static volatile uint32_t g_ui32Frame;
static volatile uint32_t g_ui32FpccrIn;   // at the handler's start
static volatile uint32_t g_ui32FpcarIn;
static volatile uint32_t g_ui32SlotIn;    // the frame's S0 word at the start
static volatile uint32_t g_ui32FpccrUsed; // after its first FP instruction
static volatile uint32_t g_ui32SlotUsed;
static volatile uint32_t g_ui32FpscrSlotUsed;
static volatile uint32_t g_ui32FpscrUsed; // the handler's own FPSCR

// Integer code only: it must leave the FP state alone.
extern "C" void ProbeFpEntry(uint32_t ui32ExcReturn, uint32_t *pui32Frame) {
  g_ui32ExcReturn = ui32ExcReturn;
  g_ui32Frame = (uint32_t)(uintptr_t)pui32Frame;
  g_ui32FpccrIn = HWREG(NVIC_FPCC);
  g_ui32FpcarIn = HWREG(NVIC_FPCA);
  g_ui32SlotIn = pui32Frame[8];
}

extern "C" void ProbeFpUsed(uint32_t ui32Fpscr) {
  const uint32_t *pui32Frame = (const uint32_t *)(uintptr_t)g_ui32Frame;
  g_ui32FpscrUsed = ui32Fpscr;
  g_ui32FpccrUsed = HWREG(NVIC_FPCC);
  g_ui32SlotUsed = pui32Frame[8];
  g_ui32FpscrSlotUsed = pui32Frame[24];
}

extern "C" __attribute__((naked)) void PendSvHandler(void) {
  __asm volatile(
      "mov r0, lr\n\t"
      "mrs r1, msp\n\t"
      "push {r4, lr}\n\t"
      "bl ProbeFpEntry\n\t"
      "ldr r0, =g_ui32UseFp\n\t"
      "ldr r0, [r0]\n\t"
      "cbz r0, 1f\n\t"
      "vmov.f32 s0, #1.0\n\t"
      "vmrs r0, fpscr\n\t"
      "bl ProbeFpUsed\n\t"
      "1:\n\t"
      "pop {r4, pc}\n\t"
      ".ltorg");
}

#define THREAD_S0 0x40490FDBu     // pi
#define THREAD_FPSCR 0x00C00000u  // round towards zero

// Thread code with S0 and FPSCR set takes PendSV; what S0 and FPSCR hold after.
static void Switch(uint32_t ui32UseFp, uint32_t *pui32S0, uint32_t *pui32Fpscr) {
  g_ui32UseFp = ui32UseFp;
  g_ui32SlotUsed = 0;
  uint32_t ui32S0, ui32Fpscr;
  __asm volatile(
      "vmov s0, %2\n\t"
      "vmsr fpscr, %3\n\t"
      "str %5, [%4]\n\t"
      "dsb\n\t"
      "isb\n\t"
      "vmov %0, s0\n\t"
      "vmrs %1, fpscr\n\t"
      "vmsr fpscr, %6\n\t"
      : "=&r"(ui32S0), "=&r"(ui32Fpscr)
      : "r"(THREAD_S0), "r"(THREAD_FPSCR), "r"(NVIC_INT_CTRL), "r"(NVIC_INT_CTRL_PEND_SV), "r"(0)
      : "s0", "memory");
  *pui32S0 = ui32S0;
  *pui32Fpscr = ui32Fpscr;
}

static const tProbeRegister g_psReset[] = {
    {"FPCCR reset", NVIC_FPCC, 0xC0000000},
    {"FPCAR reset", NVIC_FPCA, 0},
    {"FPDSCR reset", NVIC_FPDSC, 0},
    {"MVFR0", MVFR0, 0x10110021},
    {"MVFR1", MVFR1, 0x11000011},
};

int main(void) {
  ProbeStart("fpu");
  ProbeCheckTable(g_psReset, PROBE_COUNT(g_psReset));

  uint32_t ui32S0, ui32Fpscr;
  // Lazy stacking, the handler using no FP.
  Switch(0, &ui32S0, &ui32Fpscr);
  ProbeCheck("lazy: EXC_RETURN names an extended frame", g_ui32ExcReturn, 0xFFFFFFE9);
  ProbeCheck("lazy: FPCCR with LSPACT, THREAD, HFRDY", g_ui32FpccrIn, 0xC0000019);
  ProbeCheck("lazy: FPCAR at the frame's S0", g_ui32FpcarIn, g_ui32Frame + 0x20);
  ProbeCheck("lazy, unused: LSPACT clear after return", HWREG(NVIC_FPCC), 0xC0000018);
  ProbeCheck("lazy, unused: S0 kept", ui32S0, THREAD_S0);
  ProbeCheck("lazy, unused: FPSCR kept", ui32Fpscr, THREAD_FPSCR);

  // Lazy stacking, the handler using FP under a new context.
  Switch(1, &ui32S0, &ui32Fpscr);
  ProbeCheck("lazy, used: LSPACT clear after the first FP instruction", g_ui32FpccrUsed, 0xC0000018);
  ProbeCheck("lazy, used: the frame's S0 written then", g_ui32SlotUsed, THREAD_S0);
  ProbeCheck("lazy, used: the frame's FPSCR written then", g_ui32FpscrSlotUsed, THREAD_FPSCR);
  ProbeCheck("lazy, used: the handler's FPSCR from FPDSCR", g_ui32FpscrUsed, 0);
  ProbeCheck("lazy, used: S0 restored", ui32S0, THREAD_S0);
  ProbeCheck("lazy, used: FPSCR restored", ui32Fpscr, THREAD_FPSCR);

  // The fault handlers a deferred state write could take, ready or not.
  HWREG(NVIC_SYS_HND_CTRL) = NVIC_SYS_HND_CTRL_BUS | NVIC_SYS_HND_CTRL_MEM;
  Switch(0, &ui32S0, &ui32Fpscr);
  ProbeCheck("lazy: FPCCR with MMRDY and BFRDY once enabled", g_ui32FpccrIn, 0xC0000079);
  HWREG(NVIC_SYS_HND_CTRL) = 0;

  // Without lazy stacking the state is in the frame at entry.
  HWREG(NVIC_FPCC) = 0x80000000;
  Switch(1, &ui32S0, &ui32Fpscr);
  ProbeCheck("eager: FPCCR left alone", g_ui32FpccrIn, 0x80000000);
  ProbeCheck("eager: the frame's S0 written at entry", g_ui32SlotIn, THREAD_S0);
  ProbeCheck("eager: S0 restored", ui32S0, THREAD_S0);
  ProbeCheck("eager: FPSCR restored", ui32Fpscr, THREAD_FPSCR);
  HWREG(NVIC_FPCC) = 0xC0000000;
  ProbeDone();
}
