// Target form of the core operations (Cortex-M4, Thumb-2).
#include "hw_core.h"

void HwCallAddress(uint32_t ui32Address) {
  (reinterpret_cast<void (*)(void)>(ui32Address))();
}

void HwBranchAddress(uint32_t ui32Address) {
  __asm volatile("bx %0" : : "r"(ui32Address));
  __builtin_unreachable();
}

void HwSetStackPointer(uint32_t ui32Value) {
  __asm volatile("msr msp, %0" : : "r"(ui32Value) : "memory");
}

uint32_t HwGetStackPointer(void) {
  uint32_t ui32Value;
  __asm volatile("mrs %0, msp" : "=r"(ui32Value));
  return ui32Value;
}

uint32_t HwIntMasterDisable(void) {
  uint32_t ui32Primask;
  __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(ui32Primask) : : "memory");
  return ui32Primask & 1;
}

uint32_t HwIntMasterEnable(void) {
  uint32_t ui32Primask;
  __asm volatile("mrs %0, primask\n\tcpsie i" : "=r"(ui32Primask) : : "memory");
  return ui32Primask & 1;
}

void HwDelayLoop(uint32_t ui32Count) {
  // subs + taken bne: three cycles a pass.
  __asm volatile(
      "1: subs %0, #1\n\t"
      "bne 1b"
      : "+r"(ui32Count));
}

void *HwFunctionAt(uint32_t ui32Address) {
  return reinterpret_cast<void *>(ui32Address);
}

uint32_t HwCodeAddress(tHwHandler pfnHandler) {
  return reinterpret_cast<uint32_t>(pfnHandler);
}

const void *HwMemoryAt(uint32_t ui32Address, uint32_t) {
  return reinterpret_cast<const void *>(ui32Address);
}

// VTOR needs a table aligned to its size rounded up to a power of two.
__attribute__((section(".vtable"), aligned(1024))) static uint32_t g_pui32RAMVectors[155];

uint32_t HwRamVectorTable(void) {
  return reinterpret_cast<uint32_t>(g_pui32RAMVectors);
}
