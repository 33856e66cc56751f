// Erasing and programming the on-chip flash through the flash controller.
#ifndef DRIVERLIB_FLASH_H
#define DRIVERLIB_FLASH_H

#include <stdint.h>

// Erases the 1 KB page at ui32Address (which must be page aligned).
// Returns 0 on success, -1 if the address is not aligned or the controller
// reports an error.
int32_t FlashErase(uint32_t ui32Address);

// Programs ui32Count bytes (a multiple of 4) from pui32Data into flash at
// ui32Address (word aligned), one word at a time. Programming can only clear
// bits, so the words must have been erased. Returns 0 on success, -1 on a
// misaligned argument or an error the controller reports.
int32_t FlashProgram(uint32_t *pui32Data, uint32_t ui32Address, uint32_t ui32Count);

#endif  // DRIVERLIB_FLASH_H
