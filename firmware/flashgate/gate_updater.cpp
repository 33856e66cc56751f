// The CAN updater: answers the update protocol's frames by polling CAN0 and
// writes the application image into flash through the flash controller.
//
// Message object 1 takes the four command frames (their identifiers differ
// only in bits 6 and 7; remote frames are filtered out by direction); object
// 32 sends the acknowledgements, one for every frame, none overwritten
// before it went out, so a frame the bus delivered twice shows as one answer
// too many at the adapter. Data frames carry no offset, so a duplicate
// shifts the image: an image with a CRC header is only committed when the
// header checks out. An image without one (an application built with
// ordinary start-up code) is committed on the vector check alone, as the
// boot loader starts it; a duplicate in it shows in the answer count.
//
// A download names 0x1000 and erases nothing at once; the first data frame
// brings the stack pointer and reset vector, which must pass the boot
// loader's application check before the first page is erased. Those two
// words are held back and written only after the last byte, once the image
// has passed its check (kept up word by word as the data arrive:
// gate_runcrc), so an interrupted update leaves the node in this updater or
// in its old application. A size that is not a multiple of 4 is taken: the
// last word is filled up with erased bytes (0xFF).
//
// A data frame is answered once its words are queued for the flash
// controller (gate_writer), which erases and programs while the next frames
// arrive; a flash fault is answered at the next data frame, and the last
// frame's answer comes only after every queued operation has finished.
#include <stdbool.h>
#include <stdint.h>

#include "driverlib/can.h"
#include "driverlib/can_timing.h"
#include "driverlib/flash.h"
#include "driverlib/gpio.h"
#include "driverlib/pin_map.h"
#include "driverlib/rom.h"
#include "driverlib/sysctl.h"
#include "flashgate.h"
#include "gate_form.h"
#include "hw/hw_reg.h"
#include "inc/hw_can.h"
#include "inc/hw_flash.h"
#include "inc/hw_memmap.h"
#include "inc/hw_nvic.h"
#include "inc/hw_sysctl.h"
#include "protocol/can_update.h"

#define UPDATER_RX_OBJECT 1
#define UPDATER_TX_OBJECT 32
#define UPDATER_TX_PENDING 0x8000        // object 32 in CANTXRQ2
#define UPDATER_COMMAND_MASK 0x1FFFFF3F  // PING, DOWNLOAD, SEND_DATA and RESET
#define UPDATER_HELD_WORDS 2             // stack pointer and reset vector
#define UPDATER_PAGE_MASK (~(uint32_t)(FLASH_ERASE_SIZE - 1))
// Bits 31-20 of the stack pointer word. While they are all set the boot
// loader's check refuses the word; the commit clears them last.
#define UPDATER_SP_TOP 0xFFF00000
// Bit 29 of the stack pointer word: cleared before the first page is erased,
// so the old application stops being startable in one single-bit step.
#define UPDATER_SP_SRAM_BIT 0x20000000
// Between polls of the receive object: 300 cycles, under 20 us at 16 MHz,
// while the shortest frame takes over 370 us at 125 kbit/s.
#define UPDATER_POLL_DELAY 100
// Polls for the previous acknowledgement to leave: over 3 ms at 80 MHz,
// while an acknowledgement frame takes about 1 ms.
#define UPDATER_ACK_POLLS 1000

// The download in progress; it always starts at APP_START_ADDRESS.
GATE_VARIABLE static bool g_bDownloading;
GATE_VARIABLE static uint32_t g_ui32DownloadSize;
GATE_VARIABLE static uint32_t g_ui32Received;       // bytes of the image so far
GATE_VARIABLE static uint32_t g_ui32ErasedPage;     // the page erased last (0: none)
GATE_VARIABLE static uint32_t g_ui32PartialWord;    // bytes of the word being assembled
GATE_VARIABLE static uint32_t g_pui32HeldWords[UPDATER_HELD_WORDS];

// Program for the application area only: the boot loader below
// APP_START_ADDRESS is never touched, whatever the frames asked for.
static int32_t ProgramAppWord(uint32_t ui32Word, uint32_t ui32Address) {
  if (ui32Address < APP_START_ADDRESS) {
    return -1;
  }
  return FlashProgram(&ui32Word, ui32Address, 4);
}

static void SendAck(uint8_t ui8Reason, uint8_t ui8Detail, uint32_t ui32Length) {
  uint8_t pui8Data[2];
  tCANMsgObject sMsg;

  // Loading the object while its last answer still waits for the bus would
  // replace that answer: two frames would get one acknowledgement.
  for (uint32_t ui32Poll = 0;
       ui32Poll < UPDATER_ACK_POLLS && (HWREG(CAN0_BASE + CAN_O_TXRQ2) & UPDATER_TX_PENDING);
       ui32Poll++) {
    WriterService();
    Delay(UPDATER_POLL_DELAY);
  }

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
  const uint32_t ui32Room = ((HWREG(FLASH_FSIZE) & FLASH_FSIZE_SIZE_M) + 1) * 2048 - APP_START_ADDRESS;

  // Only an image at 0x1000 with both vector words can ever start. A refused
  // download changes nothing, not even a download in progress.
  if (ui32Start != APP_START_ADDRESS || ui32Size < 4 * UPDATER_HELD_WORDS || ui32Size > ui32Room) {
    Acknowledge(UPDATE_ACK_BAD_RANGE);
    return;
  }

  // What an earlier download left queued is done first; its faults no
  // longer matter, as this one erases every page it writes anew.
  (void)WriterFinish();
  g_ui32ErasedPage = 0;
  g_ui32DownloadSize = ui32Size;
  g_ui32Received = 0;
  g_pui32HeldWords[0] = 0xFFFFFFFF;
  g_pui32HeldWords[1] = 0xFFFFFFFF;
  ImageCheckStart((ui32Size + 3) & ~(uint32_t)3);
  g_bDownloading = true;
  Acknowledge(UPDATE_ACK_SUCCESS);
}

// Takes the next image byte; returns 0, or the reason the download ends.
static uint8_t StoreByte(uint8_t ui8Byte) {
  const uint32_t ui32Offset = g_ui32Received;

  if ((ui32Offset & 3) == 0) {
    g_ui32PartialWord = 0;
  }
  g_ui32PartialWord |= (uint32_t)ui8Byte << (8 * (ui32Offset & 3));
  g_ui32Received = ui32Offset + 1;
  if ((ui32Offset & 3) != 3) {
    return UPDATE_ACK_SUCCESS;
  }

  const uint32_t ui32Word = ui32Offset / 4;
  const uint32_t ui32Address = APP_START_ADDRESS + 4 * ui32Word;
  ImageCheckWord(g_ui32PartialWord);
  if (ui32Word < UPDATER_HELD_WORDS) {
    g_pui32HeldWords[ui32Word] = g_ui32PartialWord;
    // An image the boot loader would never start is refused while the old
    // application is still whole.
    if (ui32Word == UPDATER_HELD_WORDS - 1 &&
        CheckVectorWords(g_pui32HeldWords[0], g_pui32HeldWords[1]) != 0) {
      return UPDATE_ACK_BAD_VECTORS;
    }
    return UPDATE_ACK_SUCCESS;
  }

  const uint32_t ui32Page = ui32Address & UPDATER_PAGE_MASK;
  if (ui32Page != g_ui32ErasedPage) {
    if (ui32Page == APP_START_ADDRESS &&
        !WriterProgram(APP_START_ADDRESS, HWREG(APP_START_ADDRESS) & ~UPDATER_SP_SRAM_BIT)) {
      return UPDATE_ACK_FLASH_ERROR;
    }
    if (!WriterErase(ui32Page)) {
      return UPDATE_ACK_FLASH_ERROR;
    }
    g_ui32ErasedPage = ui32Page;
  }
  if (!WriterProgram(ui32Address, g_ui32PartialWord)) {
    return UPDATE_ACK_FLASH_ERROR;
  }
  return UPDATE_ACK_SUCCESS;
}

// After the last byte: only an image whose CRC header checks out, or that
// has none, is made startable. The reset vector goes first; then the stack
// pointer with its top bits still set, then those bits. Every state a cut
// can leave, even in the middle of one program, fails the boot loader's
// check except the finished one.
static void FinishDownload(void) {
  const uint32_t ui32Check = ImageCheckResult();
  const uint32_t ui32StackPointer = g_pui32HeldWords[0];

  if (!WriterFinish()) {
    Acknowledge(UPDATE_ACK_FLASH_ERROR);
    return;
  }
  if (ui32Check != 0 && ui32Check != IMAGE_CHECK_NO_HEADER) {
    SendAck(UPDATE_ACK_BAD_IMAGE, (uint8_t)ui32Check, 2);
    return;
  }
  if (ProgramAppWord(g_pui32HeldWords[1], APP_START_ADDRESS + 4) != 0 ||
      ProgramAppWord(ui32StackPointer | UPDATER_SP_TOP, APP_START_ADDRESS) != 0 ||
      ProgramAppWord(ui32StackPointer, APP_START_ADDRESS) != 0) {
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
    const uint8_t ui8Reason = StoreByte(pui8Data[ui32Idx]);
    if (ui8Reason != UPDATE_ACK_SUCCESS) {
      g_bDownloading = false;
      Acknowledge(ui8Reason);
      return;
    }
  }
  if (g_ui32Received == g_ui32DownloadSize) {
    g_bDownloading = false;
    while (g_ui32Received & 3) {
      const uint8_t ui8Reason = StoreByte(0xFF);
      if (ui8Reason != UPDATE_ACK_SUCCESS) {
        Acknowledge(ui8Reason);
        return;
      }
    }
    FinishDownload();
  } else if (WriterFault()) {
    // A word queued with this frame or before it was not written.
    g_bDownloading = false;
    Acknowledge(UPDATE_ACK_FLASH_ERROR);
  } else {
    Acknowledge(UPDATE_ACK_SUCCESS);
  }
}

[[noreturn]] static void HandleReset(void) {
  // No erase or program is cut short by the reset.
  (void)WriterFinish();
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
  // Direction takes part in the filter: a remote frame with a command's
  // identifier would otherwise be taken as that command, with the data
  // bytes of the frame before it.
  sMsg.ui32Flags = MSG_OBJ_EXTENDED_ID | MSG_OBJ_USE_ID_FILTER | MSG_OBJ_USE_EXT_FILTER |
                   MSG_OBJ_USE_DIR_FILTER;
  sMsg.ui32MsgLen = 8;
  sMsg.pui8MsgData = pui8Data;
  CANMessageSet(CAN0_BASE, UPDATER_RX_OBJECT, &sMsg, MSG_OBJ_TYPE_RX);

  for (;;) {
    // A controller that went bus-off rejoins the bus.
    if (HWREG(CAN0_BASE + CAN_O_STS) & CAN_STS_BOFF) {
      CANEnable(CAN0_BASE);
    }
    if (!(HWREG(CAN0_BASE + CAN_O_NWDA1) & (1u << (UPDATER_RX_OBJECT - 1)))) {
      WriterService();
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

// The reset path's clock: the chip starts on its internal oscillator, whose
// factory trim (about 1 %, 3 % over temperature) is too coarse for CAN, so
// the updater runs the chip from the board's crystal, of GATE_CRYSTAL_HZ
// (a build setting). A board without a crystal, or whose crystal does not
// start within about 50 ms, stays on the internal oscillator: its updater
// still answers, with the same widest-tolerance timing, as long as the
// oscillator's error and the other nodes' stay within that tolerance.
#ifndef GATE_CRYSTAL_HZ
#define GATE_CRYSTAL_HZ 16000000
#endif
#define UPDATER_INTERNAL_HZ 16000000
#define UPDATER_BIT_RATE 125000
// Polls of the oscillator's power-up flag, a Delay of about 190 us at
// 16 MHz after each: about 50 ms, well past a crystal's start-up time.
#define UPDATER_CRYSTAL_POLLS 256
#define UPDATER_CRYSTAL_DELAY 1000
#define UPDATER_PORTE_READY 0x10  // port E in SYSCTL_PRGPIO
#define UPDATER_CAN0_READY 0x01   // CAN0 in SYSCTL_PRCAN

static constexpr uint32_t g_ui32CrystalConfig = SysCtlXtalConfig(GATE_CRYSTAL_HZ);
static_assert(g_ui32CrystalConfig != 0, "GATE_CRYSTAL_HZ is no crystal frequency the chip's RCC.XTAL names");

// The timings with the widest clock tolerance at 125 kbit/s, fixed at build.
static constexpr tCANBitTiming g_sCrystalTiming = CANTimingWidest(GATE_CRYSTAL_HZ, UPDATER_BIT_RATE);
static constexpr tCANBitTiming g_sInternalTiming = CANTimingWidest(UPDATER_INTERNAL_HZ, UPDATER_BIT_RATE);
static_assert(g_sCrystalTiming.ui32Prescaler != 0, "GATE_CRYSTAL_HZ gives no exact 125 kbit/s bit timing");

// Starts the main oscillator and, once it runs, takes the system clock from
// it undivided. Returns whether the chip now runs from the crystal.
static bool RunFromCrystal(void) {
  HWREG(SYSCTL_MISC) = SYSCTL_MISC_MOSCPUPMIS;
  HWREG(SYSCTL_RCC) &= ~(uint32_t)SYSCTL_RCC_MOSCDIS;
  for (uint32_t ui32Poll = 0; ui32Poll < UPDATER_CRYSTAL_POLLS; ui32Poll++) {
    if (HWREG(SYSCTL_RIS) & SYSCTL_RIS_MOSCPUPRIS) {
      const uint32_t ui32RCC = HWREG(SYSCTL_RCC) & ~(uint32_t)(SYSCTL_RCC_OSCSRC_M | SYSCTL_RCC_XTAL_M |
                                                               SYSCTL_RCC_USESYSDIV);
      HWREG(SYSCTL_RCC) = ui32RCC | SYSCTL_RCC_BYPASS | SYSCTL_RCC_OSCSRC_MAIN | g_ui32CrystalConfig;
      return true;
    }
    Delay(UPDATER_CRYSTAL_DELAY);
  }
  // No crystal: the oscillator goes off again, the clock stays as it is.
  HWREG(SYSCTL_RCC) |= SYSCTL_RCC_MOSCDIS;
  return false;
}

// The pin set-up goes through the ROM and the rest is written on the
// registers, which keeps the boot loader below 0x1000.
void ConfigureCAN(void) {
  const bool bCrystal = RunFromCrystal();

  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOE);
  while (!(HWREG(SYSCTL_PRGPIO) & UPDATER_PORTE_READY)) {
  }
  ROM_GPIOPinConfigure(GPIO_PE4_CAN0RX);
  ROM_GPIOPinConfigure(GPIO_PE5_CAN0TX);
  ROM_GPIOPinTypeCAN(GPIO_PORTE_BASE, GPIO_PIN_4 | GPIO_PIN_5);

  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_CAN0);
  while (!(HWREG(SYSCTL_PRCAN) & UPDATER_CAN0_READY)) {
  }
  CANInit(CAN0_BASE);  // leaves the controller in initialisation
  HWREG(CAN0_BASE + CAN_O_CTL) = CAN_CTL_INIT | CAN_CTL_CCE;
  if (bCrystal) {
    HWREG(CAN0_BASE + CAN_O_BIT) = CANTimingBIT(g_sCrystalTiming);
    HWREG(CAN0_BASE + CAN_O_BRPE) = CANTimingBRPE(g_sCrystalTiming);
  } else {
    HWREG(CAN0_BASE + CAN_O_BIT) = CANTimingBIT(g_sInternalTiming);
    HWREG(CAN0_BASE + CAN_O_BRPE) = CANTimingBRPE(g_sInternalTiming);
  }
  HWREG(CAN0_BASE + CAN_O_CTL) = 0;  // out of initialisation, timing locked again
}

void UpdaterCAN(void) { RunUpdater(); }

void AppUpdaterCAN(void) { RunUpdater(); }
