// Reset and fault entries of an application on the real chip: copy the
// initialised data, clear the rest, give the FPU full access, run main.
#include <stdint.h>

#include "inc/hw_nvic.h"
#include "hw/hw_reg.h"

extern "C" {
extern uint32_t _etext;  // initial values of .data in flash
extern uint32_t _data;
extern uint32_t _edata;
extern uint32_t _bss;
extern uint32_t _ebss;
int main(void);
void ResetISR(void);
void NmiSR(void);
void FaultISR(void);
void IntDefaultHandler(void);
}

void ResetISR(void) {
  uint32_t *pui32Src = &_etext;
  for (uint32_t *pui32Dest = &_data; pui32Dest < &_edata;) {
    *pui32Dest++ = *pui32Src++;
  }
  for (uint32_t *pui32Dest = &_bss; pui32Dest < &_ebss;) {
    *pui32Dest++ = 0;
  }
  HWREG(NVIC_CPAC) = (HWREG(NVIC_CPAC) & ~0x00F00000u) | NVIC_CPAC_CP10_CP11_FULL;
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
