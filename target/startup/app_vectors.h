// Vector table of an application on the real chip: the initial stack
// pointer, then one handler word per exception and interrupt. A program
// names the handlers it has; every other entry is IntDefaultHandler.
#ifndef TARGET_APP_VECTORS_H
#define TARGET_APP_VECTORS_H

#include <stddef.h>
#include <stdint.h>

#define APP_VECTOR_COUNT 155  // 16 exceptions + 139 interrupts of the TM4C123

typedef void (*tVectorHandler)(void);

struct tVectorSlot {
  uint32_t ui32Vector;
  tVectorHandler pfnHandler;
};

struct tAppVectorTable {
  uint32_t *pui32StackTop;
  tVectorHandler pfnHandlers[APP_VECTOR_COUNT - 1];  // vector n at index n - 1
};

extern "C" {
extern uint32_t __STACK_TOP;  // from the linker script
void ResetISR(void);
void NmiSR(void);
void FaultISR(void);
void IntDefaultHandler(void);
}

template <size_t N>
constexpr tAppVectorTable AppVectorTable(const tVectorSlot (&psSlots)[N]) {
  tAppVectorTable sTable = {&__STACK_TOP, {}};
  for (uint32_t ui32Idx = 0; ui32Idx < APP_VECTOR_COUNT - 1; ui32Idx++) {
    sTable.pfnHandlers[ui32Idx] = IntDefaultHandler;
  }
  sTable.pfnHandlers[0] = ResetISR;
  sTable.pfnHandlers[1] = NmiSR;
  sTable.pfnHandlers[2] = FaultISR;
  for (size_t i = 0; i < N; i++) {
    sTable.pfnHandlers[psSlots[i].ui32Vector - 1] = psSlots[i].pfnHandler;
  }
  return sTable;
}

// Places the table of one program at the start of its image.
#define APP_VECTOR_TABLE(...)                                                  \
  static constexpr tVectorSlot g_psAppVectorSlots[] = __VA_ARGS__;             \
  extern "C" __attribute__((section(".isr_vector"), used))                     \
  const tAppVectorTable g_sAppVectors = AppVectorTable(g_psAppVectorSlots)

#endif  // TARGET_APP_VECTORS_H
