// The image check of CheckImageCRC32 kept up word by word while an image
// arrives, so that the check after the last word only compares. Every word
// is looked at once, as it comes: the header search needs only the word
// before it, and every byte before the header's CRC word lies inside the
// part the CRC covers, so it can be fed before the header is found.
#include <stdbool.h>
#include <stdint.h>

#include "flashgate.h"
#include "gate_form.h"
#include "hw/hw_reg.h"
#include "inc/hw_flash.h"

// The header is looked for at word indices 0 to this.
#define CHECK_HEADER_LAST_INDEX 256
// The result is not yet decided.
#define CHECK_OPEN 0xFFFFFFFF

GATE_VARIABLE static uint32_t g_ui32CheckWords;   // words in the image
GATE_VARIABLE static uint32_t g_ui32CheckBound;   // largest image length accepted
GATE_VARIABLE static uint32_t g_ui32CheckIndex;   // words fed so far
GATE_VARIABLE static uint32_t g_ui32CheckPrev;    // the word fed last
GATE_VARIABLE static bool g_bCheckHeader;         // the header has been found
GATE_VARIABLE static uint32_t g_ui32CheckHeader;  // its word index k
GATE_VARIABLE static uint32_t g_ui32CheckLength;  // its image length L
GATE_VARIABLE static uint32_t g_ui32CheckStored;  // its CRC word
GATE_VARIABLE static uint32_t g_ui32CheckCRC;     // the running CRC
GATE_VARIABLE static uint32_t g_ui32CheckResult;  // 1 to 3 once decided early

// Feeds the first ui32Count (1 to 4) bytes of a little-endian word.
static void FeedWord(uint32_t ui32Word, uint32_t ui32Count) {
  uint8_t pui8Bytes[4];
  pui8Bytes[0] = (uint8_t)ui32Word;
  pui8Bytes[1] = (uint8_t)(ui32Word >> 8);
  pui8Bytes[2] = (uint8_t)(ui32Word >> 16);
  pui8Bytes[3] = (uint8_t)(ui32Word >> 24);
  g_ui32CheckCRC = CalculateCRC32(pui8Bytes, ui32Count, g_ui32CheckCRC);
}

void ImageCheckStart(uint32_t ui32Size) {
  // The flash from 0x1000 to its end, as CheckImageCRC32 bounds the length.
  const uint32_t ui32FlashBound = (HWREG(FLASH_FSIZE) & FLASH_FSIZE_SIZE_M) * 2048 - 0x800;

  g_ui32CheckWords = ui32Size / 4;
  g_ui32CheckBound = ui32Size < ui32FlashBound ? ui32Size : ui32FlashBound;
  g_ui32CheckIndex = 0;
  g_ui32CheckPrev = 0;
  g_bCheckHeader = false;
  g_ui32CheckHeader = 0;
  g_ui32CheckLength = 0;
  g_ui32CheckStored = 0;
  g_ui32CheckCRC = 0xFFFFFFFF;
  g_ui32CheckResult = CHECK_OPEN;
}

void ImageCheckWord(uint32_t ui32Word) {
  const uint32_t ui32Index = g_ui32CheckIndex++;

  if (g_ui32CheckResult != CHECK_OPEN || ui32Index >= g_ui32CheckWords) {
    return;
  }

  if (!g_bCheckHeader) {
    FeedWord(ui32Word, 4);
    if (ui32Index > 0 && g_ui32CheckPrev == IMAGE_MARKER_FIRST && ui32Word == IMAGE_MARKER_SECOND) {
      g_bCheckHeader = true;
      g_ui32CheckHeader = ui32Index - 1;
      if (g_ui32CheckHeader + 3 >= g_ui32CheckWords) {
        g_ui32CheckResult = 3;  // the image ends inside its own header
      }
    } else if (ui32Index == CHECK_HEADER_LAST_INDEX + 1) {
      g_ui32CheckResult = 1;  // the last pair that may hold the markers
    }
    g_ui32CheckPrev = ui32Word;
    return;
  }

  const uint32_t ui32Header = g_ui32CheckHeader;
  if (ui32Index == ui32Header + 2) {
    g_ui32CheckLength = ui32Word;
    if (ui32Word == 0xFFFFFFFF) {
      g_ui32CheckResult = 2;
    } else if (ui32Word > g_ui32CheckBound || ui32Word < 4 * ui32Header + 16) {
      g_ui32CheckResult = 3;
    } else {
      FeedWord(ui32Word, 4);
    }
  } else if (ui32Index == ui32Header + 3) {
    g_ui32CheckStored = ui32Word;  // left out of the CRC
  } else if (4 * ui32Index < g_ui32CheckLength) {
    const uint32_t ui32Left = g_ui32CheckLength - 4 * ui32Index;
    FeedWord(ui32Word, ui32Left < 4 ? ui32Left : 4);
  }
}

uint32_t ImageCheckResult(void) {
  if (g_ui32CheckResult != CHECK_OPEN) {
    return g_ui32CheckResult;
  }
  if (!g_bCheckHeader) {
    return 1;
  }
  return (g_ui32CheckCRC ^ 0xFFFFFFFF) == g_ui32CheckStored ? 0 : 4;
}
