// The application check: are the first two words at 0x1000 a plausible
// stack pointer and reset vector?
#include "flashgate.h"
#include "hw/hw_reg.h"

uint32_t CheckVectorWords(uint32_t ui32StackPointer, uint32_t ui32ResetVector) {
  if (ui32StackPointer == 0xFFFFFFFF) {
    return 1;  // erased
  }
  if ((ui32StackPointer & 0xFFF00000) != 0x20000000) {
    return 1;  // not in 0x20000000-0x200FFFFF
  }
  if (ui32ResetVector == 0xFFFFFFFF) {
    return 1;
  }
  if ((ui32ResetVector & 0xFFF00001) != 0x00000001) {
    return 1;  // even (not Thumb), or not below 0x00100000
  }
  return 0;
}

uint32_t CheckForceUpdate(void) {
  return CheckVectorWords(HWREG(APP_START_ADDRESS), HWREG(APP_START_ADDRESS + 4));
}
