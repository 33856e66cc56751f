// Standard CRC-32 (reflected polynomial 0xEDB88320) with a table built at
// run time, and the check of an image against the CRC header inside it.
#include "flashgate.h"
#include "gate_form.h"
#include "hw/hw_reg.h"
#include "inc/hw_flash.h"

// The header is looked for at word indices 0 to this.
#define IMAGE_HEADER_LAST_INDEX 256

// Zero until InitCRC32Table has run.
GATE_VARIABLE static uint32_t g_pui32CRC32Table[256];

static uint32_t Reflect(uint32_t ui32Ref, uint8_t ui8Ch) {
  uint32_t ui32Value = 0;
  for (uint32_t ui32Idx = 1; ui32Idx <= ui8Ch; ui32Idx++) {
    if (ui32Ref & 1) {
      ui32Value |= 1u << (ui8Ch - ui32Idx);
    }
    ui32Ref >>= 1;
  }
  return ui32Value;
}

void InitCRC32Table(void) {
  for (uint32_t ui32Idx = 0; ui32Idx < 256; ui32Idx++) {
    uint32_t ui32Rem = Reflect(ui32Idx, 8) << 24;
    for (uint32_t ui32Bit = 0; ui32Bit < 8; ui32Bit++) {
      if (ui32Rem & 0x80000000) {
        ui32Rem = (ui32Rem << 1) ^ 0x04C11DB7;
      } else {
        ui32Rem = ui32Rem << 1;
      }
    }
    g_pui32CRC32Table[ui32Idx] = Reflect(ui32Rem, 32);
  }
}

uint32_t CalculateCRC32(uint8_t *pui8Data, uint32_t ui32Length, uint32_t ui32CRC) {
  while (ui32Length--) {
    ui32CRC = g_pui32CRC32Table[(ui32CRC ^ *pui8Data++) & 0xFF] ^ (ui32CRC >> 8);
  }
  return ui32CRC;
}

// The largest image length accepted: the flash from 0x1000 to its end.
static uint32_t FlashBound(void) {
  const uint32_t ui32Size = HWREG(FLASH_FSIZE) & FLASH_FSIZE_SIZE_M;
  return ui32Size * 2048 - 0x800;
}

// Word ui32Index of an image whose first ui32HeadWords words are held apart.
static uint32_t ImageWord(const uint32_t *pui32Head, uint32_t ui32HeadWords,
                          const uint32_t *pui32Image, uint32_t ui32Index) {
  return ui32Index < ui32HeadWords ? pui32Head[ui32Index] : pui32Image[ui32Index];
}

// Feeds the image bytes from ui32From up to ui32To into the running CRC.
static uint32_t FeedImage(const uint32_t *pui32Head, uint32_t ui32HeadWords,
                          const uint32_t *pui32Image, uint32_t ui32From, uint32_t ui32To,
                          uint32_t ui32CRC) {
  const uint32_t ui32HeadBytes = 4 * ui32HeadWords;
  if (ui32From < ui32HeadBytes) {
    const uint32_t ui32End = ui32To < ui32HeadBytes ? ui32To : ui32HeadBytes;
    ui32CRC = CalculateCRC32((uint8_t *)pui32Head + ui32From, ui32End - ui32From, ui32CRC);
    ui32From = ui32End;
  }
  if (ui32From < ui32To) {
    ui32CRC = CalculateCRC32((uint8_t *)pui32Image + ui32From, ui32To - ui32From, ui32CRC);
  }
  return ui32CRC;
}

// The check behind both entry points. ui32Words is the number of words that
// may be read, ui32Bound the largest image length accepted.
static uint32_t CheckImage(const uint32_t *pui32Head, uint32_t ui32HeadWords,
                           const uint32_t *pui32Image, uint32_t ui32Words, uint32_t ui32Bound) {
  uint32_t ui32Header = 0;
  bool bFound = false;
  for (uint32_t ui32Idx = 0; ui32Idx <= IMAGE_HEADER_LAST_INDEX && ui32Idx + 1 < ui32Words;
       ui32Idx++) {
    if (ImageWord(pui32Head, ui32HeadWords, pui32Image, ui32Idx) == IMAGE_MARKER_FIRST &&
        ImageWord(pui32Head, ui32HeadWords, pui32Image, ui32Idx + 1) == IMAGE_MARKER_SECOND) {
      ui32Header = ui32Idx;
      bFound = true;
      break;
    }
  }
  if (!bFound) {
    return 1;
  }
  if (ui32Header + 3 >= ui32Words) {
    return 3;  // the image ends inside its own header
  }

  const uint32_t ui32Length = ImageWord(pui32Head, ui32HeadWords, pui32Image, ui32Header + 2);
  if (ui32Length == 0xFFFFFFFF) {
    return 2;
  }
  const uint32_t ui32HeaderEnd = 4 * ui32Header + 16;
  if (ui32Length > ui32Bound || ui32Length < ui32HeaderEnd) {
    return 3;
  }

  uint32_t ui32CRC = FeedImage(pui32Head, ui32HeadWords, pui32Image, 0, ui32HeaderEnd - 4,
                               0xFFFFFFFF);
  ui32CRC = FeedImage(pui32Head, ui32HeadWords, pui32Image, ui32HeaderEnd, ui32Length, ui32CRC);
  ui32CRC ^= 0xFFFFFFFF;

  return ImageWord(pui32Head, ui32HeadWords, pui32Image, ui32Header + 3) == ui32CRC ? 0 : 4;
}

uint32_t CheckImageCRC32(uint32_t *pui32Image) {
  return CheckImage(pui32Image, 0, pui32Image, 0xFFFFFFFF, FlashBound());
}

uint32_t CheckHeldImageCRC32(const uint32_t *pui32Head, uint32_t ui32HeadWords,
                             const uint32_t *pui32Image, uint32_t ui32Size) {
  const uint32_t ui32FlashBound = FlashBound();
  const uint32_t ui32Bound = ui32Size < ui32FlashBound ? ui32Size : ui32FlashBound;
  return CheckImage(pui32Head, ui32HeadWords, pui32Image, ui32Size / 4, ui32Bound);
}
