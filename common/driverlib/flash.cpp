// Flash erase and program through FMA/FMD/FMC: each operation is started
// with the write key and polled until the controller clears its bit.
#include "driverlib/flash.h"

#include "hw/hw_reg.h"
#include "inc/hw_flash.h"

// Error bits a page erase or a word program can leave in FCRIS.
#define FLASH_ERASE_ERRORS (FLASH_FCRIS_ARIS | FLASH_FCRIS_VOLTRIS | FLASH_FCRIS_ERRIS)
#define FLASH_PROGRAM_ERRORS \
  (FLASH_FCRIS_ARIS | FLASH_FCRIS_VOLTRIS | FLASH_FCRIS_INVDRIS | FLASH_FCRIS_PROGRIS)

int32_t FlashErase(uint32_t ui32Address) {
  if (ui32Address & (FLASH_ERASE_SIZE - 1)) {
    return -1;
  }

  // Earlier results must not be mistaken for this erase's.
  HWREG(FLASH_FCMISC) = FLASH_FCMISC_AMISC | FLASH_FCMISC_VOLTMISC | FLASH_FCMISC_ERMISC |
                        FLASH_FCMISC_PMISC;

  HWREG(FLASH_FMA) = ui32Address;
  HWREG(FLASH_FMC) = FLASH_FMC_WRKEY | FLASH_FMC_ERASE;
  while (HWREG(FLASH_FMC) & FLASH_FMC_ERASE) {
  }

  if (HWREG(FLASH_FCRIS) & FLASH_ERASE_ERRORS) {
    return -1;
  }
  return 0;
}

int32_t FlashProgram(uint32_t *pui32Data, uint32_t ui32Address, uint32_t ui32Count) {
  if ((ui32Address & 3) || (ui32Count & 3)) {
    return -1;
  }

  HWREG(FLASH_FCMISC) = FLASH_FCMISC_AMISC | FLASH_FCMISC_VOLTMISC | FLASH_FCMISC_INVDMISC |
                        FLASH_FCMISC_PROGMISC | FLASH_FCMISC_PMISC;

  while (ui32Count) {
    HWREG(FLASH_FMA) = ui32Address;
    HWREG(FLASH_FMD) = *pui32Data;
    HWREG(FLASH_FMC) = FLASH_FMC_WRKEY | FLASH_FMC_WRITE;
    while (HWREG(FLASH_FMC) & FLASH_FMC_WRITE) {
    }
    pui32Data++;
    ui32Address += 4;
    ui32Count -= 4;
  }

  if (HWREG(FLASH_FCRIS) & FLASH_PROGRAM_ERRORS) {
    return -1;
  }
  return 0;
}
