// The updater's flash work, done behind its answers: a page erase takes
// about 10 ms and a word program about 30 us, while the next data frame
// needs over 1 ms of bus time to arrive, so the controller works through a
// queue while the updater goes on taking frames. Operations run strictly in
// the order they were queued, which keeps every order the updater relies on
// for a power cut (the old stack pointer's invalidation before the first
// erase, every data word before the vector words are committed).
#include <stdbool.h>
#include <stdint.h>

#include "flashgate.h"
#include "gate_form.h"
#include "hw/hw_reg.h"
#include "inc/hw_flash.h"

// Room for the frames that arrive during one page erase, with margin: an
// 8-byte frame queues at most an invalidation, an erase and two programs.
#define WRITER_SLOTS 32
// Bit 0 of a queued address: erase the page there instead of programming.
#define WRITER_ERASE 1u

#define WRITER_ERRORS \
  (FLASH_FCRIS_ARIS | FLASH_FCRIS_VOLTRIS | FLASH_FCRIS_ERRIS | FLASH_FCRIS_INVDRIS | FLASH_FCRIS_PROGRIS)
#define WRITER_RESULTS \
  (FLASH_FCMISC_AMISC | FLASH_FCMISC_VOLTMISC | FLASH_FCMISC_ERMISC | FLASH_FCMISC_INVDMISC | \
   FLASH_FCMISC_PROGMISC | FLASH_FCMISC_PMISC)

GATE_VARIABLE static uint32_t g_pui32WriterAddress[WRITER_SLOTS];
GATE_VARIABLE static uint32_t g_pui32WriterWord[WRITER_SLOTS];
GATE_VARIABLE static uint32_t g_ui32WriterHead;  // next slot to start
GATE_VARIABLE static uint32_t g_ui32WriterTail;  // next slot to fill
GATE_VARIABLE static bool g_bWriterBusy;         // an operation was started
GATE_VARIABLE static bool g_bWriterFault;

static bool ControllerBusy(void) {
  return (HWREG(FLASH_FMC) & (FLASH_FMC_WRITE | FLASH_FMC_ERASE)) != 0;
}

void WriterService(void) {
  if (g_bWriterBusy) {
    if (ControllerBusy()) {
      return;
    }
    g_bWriterBusy = false;
    if (HWREG(FLASH_FCRIS) & WRITER_ERRORS) {
      g_bWriterFault = true;
    }
  }
  if (g_ui32WriterHead == g_ui32WriterTail) {
    return;
  }

  const uint32_t ui32Slot = g_ui32WriterHead % WRITER_SLOTS;
  const uint32_t ui32Address = g_pui32WriterAddress[ui32Slot];
  g_ui32WriterHead = g_ui32WriterHead + 1;
  // Earlier results must not be mistaken for this operation's.
  HWREG(FLASH_FCMISC) = WRITER_RESULTS;
  HWREG(FLASH_FMA) = ui32Address & ~WRITER_ERASE;
  if (ui32Address & WRITER_ERASE) {
    HWREG(FLASH_FMC) = FLASH_FMC_WRKEY | FLASH_FMC_ERASE;
  } else {
    HWREG(FLASH_FMD) = g_pui32WriterWord[ui32Slot];
    HWREG(FLASH_FMC) = FLASH_FMC_WRKEY | FLASH_FMC_WRITE;
  }
  g_bWriterBusy = true;
}

// Only the application area is ever queued, whatever the frames asked for.
static bool Queue(uint32_t ui32Address, uint32_t ui32Word) {
  if ((ui32Address & ~WRITER_ERASE) < APP_START_ADDRESS) {
    g_bWriterFault = true;
    return false;
  }
  while (g_ui32WriterTail - g_ui32WriterHead == WRITER_SLOTS) {
    WriterService();
  }
  const uint32_t ui32Slot = g_ui32WriterTail % WRITER_SLOTS;
  g_pui32WriterAddress[ui32Slot] = ui32Address;
  g_pui32WriterWord[ui32Slot] = ui32Word;
  g_ui32WriterTail = g_ui32WriterTail + 1;
  WriterService();
  return true;
}

bool WriterErase(uint32_t ui32Page) {
  if (ui32Page & (FLASH_ERASE_SIZE - 1)) {
    g_bWriterFault = true;
    return false;
  }
  return Queue(ui32Page | WRITER_ERASE, 0);
}

bool WriterProgram(uint32_t ui32Address, uint32_t ui32Word) {
  if (ui32Address & 3) {
    g_bWriterFault = true;
    return false;
  }
  return Queue(ui32Address, ui32Word);
}

bool WriterFinish(void) {
  while (g_bWriterBusy || g_ui32WriterHead != g_ui32WriterTail) {
    WriterService();
  }
  const bool bGood = !g_bWriterFault;
  g_bWriterFault = false;
  return bGood;
}

bool WriterFault(void) { return g_bWriterFault; }
