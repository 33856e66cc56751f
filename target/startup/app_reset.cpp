// Reset and fault entries of an application on the real chip: give the FPU
// full access, copy the initialised data, clear the rest, run the
// constructors, then main.
#include <stdint.h>

#include "inc/hw_nvic.h"
#include "hw/hw_reg.h"

typedef void (*tInitFunction)(void);

extern "C" {
extern uint32_t _etext;  // load address of the initial values of .data
extern uint32_t _data;
extern uint32_t _edata;
extern uint32_t _bss;
extern uint32_t _ebss;
extern tInitFunction __init_array_start[];
extern tInitFunction __init_array_end[];
int main(void);
void ResetISR(void);
void NmiSR(void);
void FaultISR(void);
void IntDefaultHandler(void);
}

void ResetISR(void) {
  // The FPU first: hard-float code, library copies included, may use its
  // registers from here on. The barriers make the new access right hold
  // before the next instruction.
  HWREG(NVIC_CPAC) = (HWREG(NVIC_CPAC) & ~0x00F00000u) | NVIC_CPAC_CP10_CP11_FULL;
  __asm volatile("dsb\n\tisb" : : : "memory");

  uint32_t *pui32Src = &_etext;
  for (uint32_t *pui32Dest = &_data; pui32Dest < &_edata;) {
    *pui32Dest++ = *pui32Src++;
  }
  for (uint32_t *pui32Dest = &_bss; pui32Dest < &_ebss;) {
    *pui32Dest++ = 0;
  }
  for (tInitFunction *ppfnInit = __init_array_start; ppfnInit < __init_array_end; ppfnInit++) {
    (*ppfnInit)();
  }
  main();
  for (;;) {
  }
}

// Faults and unexpected interrupts stop here, where a debugger finds them.
void NmiSR(void) {
  for (;;) {
  }
}

void FaultISR(void) {
  for (;;) {
  }
}

void IntDefaultHandler(void) {
  for (;;) {
  }
}
