// The CAN updater: answers the update protocol's frames by polling CAN0 and
// writes the application image into flash through the flash controller.
//
// Message object 1 takes the four command frames (their identifiers differ
// only in bits 6 and 7); object 32 sends the acknowledgements. A download
// erases the application's first page at once, so the old application is
// invalid from then on; later pages are erased as the data reach them. The
// image's first two words (stack pointer and reset vector) are held back and
// written only after the last byte, once the image has passed its check, so
// an interrupted update always leaves the node in this updater. The check
// is kept up word by word as the data arrive (gate_runcrc): reading a large
// image back after the last frame would hold its answer past the adapter's
// wait for it.
#include <stdbool.h>
#include <stdint.h>

#include "driverlib/can.h"
#include "driverlib/flash.h"
#include "driverlib/gpio.h"
#include "driverlib/pin_map.h"
#include "driverlib/rom.h"
#include "driverlib/sysctl.h"
#include "flashgate.h"
#include "gate_form.h"
#include "hw/hw_reg.h"
#include "inc/hw_flash.h"
#include "inc/hw_memmap.h"
#include "inc/hw_nvic.h"
#include "protocol/can_update.h"

#define UPDATER_BIT_RATE 125000
#define UPDATER_RX_OBJECT 1
#define UPDATER_TX_OBJECT 32
#define UPDATER_COMMAND_MASK 0x1FFFFF3F  // PING, DOWNLOAD, SEND_DATA and RESET
#define UPDATER_HELD_WORDS 2             // stack pointer and reset vector
#define UPDATER_PAGE_MASK (~(uint32_t)(FLASH_ERASE_SIZE - 1))
// Between polls of the receive object: 300 cycles, under 20 us at 16 MHz,
// while the shortest frame takes over 370 us at 125 kbit/s.
#define UPDATER_POLL_DELAY 100

// The download in progress.
GATE_VARIABLE static bool g_bDownloading;
GATE_VARIABLE static uint32_t g_ui32DownloadStart;
GATE_VARIABLE static uint32_t g_ui32DownloadSize;
GATE_VARIABLE static uint32_t g_ui32Received;       // bytes of the image so far
GATE_VARIABLE static uint32_t g_ui32ErasedPage;     // the page erased last (0: none)
GATE_VARIABLE static uint32_t g_ui32PartialWord;    // bytes of the word being assembled
GATE_VARIABLE static uint32_t g_pui32HeldWords[UPDATER_HELD_WORDS];

// One past the last flash address, from the flash size register.
static uint32_t FlashEnd(void) {
  return ((HWREG(FLASH_FSIZE) & FLASH_FSIZE_SIZE_M) + 1) * 2048;
}

// Erase and program for the application area only: the boot loader below
// APP_START_ADDRESS is never touched, whatever the frames asked for.
static int32_t EraseAppPage(uint32_t ui32Address) {
  if (ui32Address < APP_START_ADDRESS) {
    return -1;
  }
  return FlashErase(ui32Address);
}

static int32_t ProgramAppWords(uint32_t *pui32Words, uint32_t ui32Address, uint32_t ui32Count) {
  if (ui32Address < APP_START_ADDRESS) {
    return -1;
  }
  return FlashProgram(pui32Words, ui32Address, ui32Count);
}

static void SendAck(uint8_t ui8Reason, uint8_t ui8Detail, uint32_t ui32Length) {
  uint8_t pui8Data[2];
  tCANMsgObject sMsg;

  pui8Data[0] = ui8Reason;
  pui8Data[1] = ui8Detail;
  sMsg.ui32MsgID = UPDATE_MSG_ACK;
  sMsg.ui32MsgIDMask = 0;
  sMsg.ui32Flags = MSG_OBJ_EXTENDED_ID;
  sMsg.ui32MsgLen = ui32Length;
  sMsg.pui8MsgData = pui8Data;
  CANMessageSet(CAN0_BASE, UPDATER_TX_OBJECT, &sMsg, MSG_OBJ_TYPE_TX);
}

static void Acknowledge(uint8_t ui8Reason) { SendAck(ui8Reason, 0, 1); }

static uint32_t ReadLittleEndian(const uint8_t *pui8Data) {
  return (uint32_t)pui8Data[0] | ((uint32_t)pui8Data[1] << 8) | ((uint32_t)pui8Data[2] << 16) |
         ((uint32_t)pui8Data[3] << 24);
}

static void HandleDownload(const uint8_t *pui8Data, uint32_t ui32Length) {
  if (ui32Length != 8) {
    Acknowledge(UPDATE_ACK_BAD_LENGTH);
    return;
  }
  const uint32_t ui32Start = ReadLittleEndian(pui8Data);
  const uint32_t ui32Size = ReadLittleEndian(pui8Data + 4);
  const uint32_t ui32End = FlashEnd();

  // A refused download changes nothing, not even a download in progress.
  if ((ui32Start & 3) || (ui32Size & 3) || ui32Size == 0 || ui32Start < APP_START_ADDRESS ||
      ui32Start >= ui32End || ui32Size > ui32End - ui32Start) {
    Acknowledge(UPDATE_ACK_BAD_RANGE);
    return;
  }

  g_bDownloading = false;
  if (EraseAppPage(APP_START_ADDRESS) != 0) {
    g_ui32ErasedPage = 0;
    Acknowledge(UPDATE_ACK_FLASH_ERROR);
    return;
  }
  g_ui32ErasedPage = APP_START_ADDRESS;
  g_ui32DownloadStart = ui32Start;
  g_ui32DownloadSize = ui32Size;
  g_ui32Received = 0;
  g_ui32PartialWord = 0;
  g_pui32HeldWords[0] = 0xFFFFFFFF;
  g_pui32HeldWords[1] = 0xFFFFFFFF;
  ImageCheckStart(ui32Size);
  g_bDownloading = true;
  Acknowledge(UPDATE_ACK_SUCCESS);
}

// Takes the next image byte; false when flash refused an erase or program.
static bool StoreByte(uint8_t ui8Byte) {
  const uint32_t ui32Offset = g_ui32Received;
  const uint32_t ui32Address = g_ui32DownloadStart + ui32Offset;

  if ((ui32Offset & 3) == 0) {
    const uint32_t ui32Page = ui32Address & UPDATER_PAGE_MASK;
    if (ui32Page != g_ui32ErasedPage) {
      if (EraseAppPage(ui32Page) != 0) {
        return false;
      }
      g_ui32ErasedPage = ui32Page;
    }
    g_ui32PartialWord = 0;
  }
  g_ui32PartialWord |= (uint32_t)ui8Byte << (8 * (ui32Offset & 3));
  g_ui32Received = ui32Offset + 1;

  if ((ui32Offset & 3) == 3) {
    const uint32_t ui32Word = ui32Offset / 4;
    ImageCheckWord(g_ui32PartialWord);
    if (ui32Word < UPDATER_HELD_WORDS) {
      g_pui32HeldWords[ui32Word] = g_ui32PartialWord;
    } else if (ProgramAppWords(&g_ui32PartialWord, ui32Address & ~3u, 4) != 0) {
      return false;
    }
  }
  return true;
}

// After the last byte: take the result of the image check, then write the
// held words, the stack pointer first and the reset vector last.
static void FinishDownload(void) {
  const uint32_t ui32Held =
      g_ui32DownloadSize < 4 * UPDATER_HELD_WORDS ? g_ui32DownloadSize / 4 : UPDATER_HELD_WORDS;
  const uint32_t ui32Check = ImageCheckResult();

  g_bDownloading = false;
  if (ui32Check > 1) {
    SendAck(UPDATE_ACK_BAD_IMAGE, (uint8_t)ui32Check, 2);
    return;
  }
  if (ProgramAppWords(g_pui32HeldWords, g_ui32DownloadStart, 4 * ui32Held) != 0) {
    Acknowledge(UPDATE_ACK_FLASH_ERROR);
    return;
  }
  Acknowledge(UPDATE_ACK_SUCCESS);
}

static void HandleData(const uint8_t *pui8Data, uint32_t ui32Length) {
  if (ui32Length == 0) {
    Acknowledge(UPDATE_ACK_BAD_LENGTH);
    return;
  }
  if (!g_bDownloading) {
    Acknowledge(UPDATE_ACK_NO_DOWNLOAD);
    return;
  }
  if (ui32Length > g_ui32DownloadSize - g_ui32Received) {
    Acknowledge(UPDATE_ACK_OVERRUN);
    return;
  }
  for (uint32_t ui32Idx = 0; ui32Idx < ui32Length; ui32Idx++) {
    if (!StoreByte(pui8Data[ui32Idx])) {
      g_bDownloading = false;
      Acknowledge(UPDATE_ACK_FLASH_ERROR);
      return;
    }
  }
  if (g_ui32Received == g_ui32DownloadSize) {
    FinishDownload();
  } else {
    Acknowledge(UPDATE_ACK_SUCCESS);
  }
}

[[noreturn]] static void HandleReset(void) {
  HWREG(NVIC_APINT) = NVIC_APINT_VECTKEY | NVIC_APINT_SYSRESETREQ;
  // The reset takes a few cycles to arrive.
  for (;;) {
    (void)HWREG(NVIC_APINT);
  }
}

// Sets up the message objects and then answers frames for ever.
[[noreturn]] static void RunUpdater(void) {
  tCANMsgObject sMsg;
  uint8_t pui8Data[8];

  InitCRC32Table();

  // Whatever an application left in the message objects goes.
  for (uint32_t ui32Obj = 1; ui32Obj <= 32; ui32Obj++) {
    CANMessageClear(CAN0_BASE, ui32Obj);
  }
  sMsg.ui32MsgID = UPDATE_MSG_PING;
  sMsg.ui32MsgIDMask = UPDATER_COMMAND_MASK;
  sMsg.ui32Flags = MSG_OBJ_EXTENDED_ID | MSG_OBJ_USE_ID_FILTER | MSG_OBJ_USE_EXT_FILTER;
  sMsg.ui32MsgLen = 8;
  sMsg.pui8MsgData = pui8Data;
  CANMessageSet(CAN0_BASE, UPDATER_RX_OBJECT, &sMsg, MSG_OBJ_TYPE_RX);

  for (;;) {
    // A controller that went bus-off rejoins the bus.
    if (CANStatusGet(CAN0_BASE, CAN_STS_CONTROL) & CAN_STATUS_BUS_OFF) {
      CANEnable(CAN0_BASE);
    }
    if (!(CANStatusGet(CAN0_BASE, CAN_STS_NEWDAT) & (1u << (UPDATER_RX_OBJECT - 1)))) {
      Delay(UPDATER_POLL_DELAY);
      continue;
    }

    sMsg.pui8MsgData = pui8Data;
    sMsg.ui32Flags = 0;
    CANMessageGet(CAN0_BASE, UPDATER_RX_OBJECT, &sMsg, true);
    const uint32_t ui32Length = sMsg.ui32MsgLen > 8 ? 8 : sMsg.ui32MsgLen;

    switch (sMsg.ui32MsgID) {
      case UPDATE_MSG_PING:
        Acknowledge(UPDATE_ACK_SUCCESS);
        break;
      case UPDATE_MSG_DOWNLOAD:
        HandleDownload(pui8Data, ui32Length);
        break;
      case UPDATE_MSG_SEND_DATA:
        HandleData(pui8Data, ui32Length);
        break;
      case UPDATE_MSG_RESET:
        HandleReset();
      default:
        break;
    }
  }
}

// The pin and clock set-up goes through the ROM, which keeps the boot loader
// below 0x1000.
void ConfigureCAN(void) {
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOE);
  while (!SysCtlPeripheralReady(SYSCTL_PERIPH_GPIOE)) {
  }
  ROM_GPIOPinConfigure(GPIO_PE4_CAN0RX);
  ROM_GPIOPinConfigure(GPIO_PE5_CAN0TX);
  ROM_GPIOPinTypeCAN(GPIO_PORTE_BASE, GPIO_PIN_4 | GPIO_PIN_5);

  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_CAN0);
  while (!SysCtlPeripheralReady(SYSCTL_PERIPH_CAN0)) {
  }
  CANInit(CAN0_BASE);
  CANBitRateSet(CAN0_BASE, SysCtlClockGet(), UPDATER_BIT_RATE);
  CANEnable(CAN0_BASE);
}

void UpdaterCAN(void) { RunUpdater(); }

void AppUpdaterCAN(void) { RunUpdater(); }
