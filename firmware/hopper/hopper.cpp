// The node application above the boot loader: blinks the LED on PF1 and
// hands the processor to the boot loader when the button on PF4 is held or
// a select frame (identifier 0x1F028000, first data byte the node's select
// code, 2 unless the image says otherwise) arrives. The button is read once
// a blink cycle; the receive object is looked at 100 times a second.
#include <stdbool.h>
#include <stdint.h>

#include "driverlib/can.h"
#include "driverlib/gpio.h"
#include "driverlib/sysctl.h"
#include "hw/hw_core.h"
#include "hw/hw_reg.h"

#define SELECT_FRAME_ID 0x1F028000
#define SELECT_CODE 2  // when the image carries no select code tag
// The select code tag at word 159 of the image (right after its CRC header):
// two marker words, then a word whose low byte is the code and whose upper
// 24 bits are 0. A tool can give each node of a bus its own code.
#define SELECT_TAG_ADDRESS (0x00001000 + 159 * 4)
#define SELECT_TAG_FIRST 0xFF05FF06
#define SELECT_TAG_SECOND 0xFF07FF08
#define BOOT_LOADER_UPDATE_ENTRY 0x0000002C  // word 11 of the boot loader's vectors
// How often a blink phase looks at the receive object.
#define SELECT_LOOKS_PER_SECOND 100

uint32_t g_ui32SysClock;

void InitCan(void) {
  tCANMsgObject sCANMessage;

  SysCtlPeripheralEnable(0xF0000804);  // port E
  GPIOPinConfigure(0x00041008);        // PE4: CAN0 receive
  GPIOPinConfigure(0x00041408);        // PE5: CAN0 transmit
  GPIOPinTypeCAN(0x40024000, 0x30);
  SysCtlPeripheralEnable(0xF0003400);  // CAN0

  CANInit(0x40040000);
  CANBitRateSet(0x40040000, g_ui32SysClock, 125000);
  CANEnable(0x40040000);

  // Exactly 0x1F028000: no identifier filter flag, so the mask is unused.
  // The receive interrupt flag only latches the pending bit main polls.
  sCANMessage.ui32MsgID = SELECT_FRAME_ID;
  sCANMessage.ui32MsgIDMask = 0;
  sCANMessage.ui32Flags = MSG_OBJ_RX_INT_ENABLE;
  sCANMessage.ui32MsgLen = 0;
  sCANMessage.pui8MsgData = 0;
  CANMessageSet(0x40040000, 1, &sCANMessage, MSG_OBJ_TYPE_RX);
}

void JumpToBootLoader(void) {
  HWREG(0xE000E180) = 0xFFFFFFFF;  // NVIC DIS0: interrupts 0-31
  HWREG(0xE000E184) = 0xFFFFFFFF;  // NVIC DIS1: interrupts 32-63
  HwCallAddress(HWREG(BOOT_LOADER_UPDATE_ENTRY));
}

// The select code that hands this node over, read once from the image.
static uint32_t g_ui32SelectCode;
// The last select frame's data bytes: a frame without data leaves them as
// they were and is not judged by them.
static uint8_t g_pui8Data[8];
// SysCtlDelay counts between two looks at the receive object: 10 ms.
static uint32_t g_ui32SelectSlice;

// Reads message object 1 if a frame is pending there and hands over when it
// is a select frame for this node; returns otherwise.
static void CheckForSelect(void) {
  tCANMsgObject sCANMessage;

  if (CANIntStatus(0x40040000, CAN_INT_STS_OBJECT) != 1) {
    return;
  }
  sCANMessage.pui8MsgData = g_pui8Data;
  sCANMessage.ui32Flags = 0;
  CANMessageGet(0x40040000, 1, &sCANMessage, true);
  // A frame without data bytes carries no select code.
  if (sCANMessage.ui32MsgLen > 0 && g_pui8Data[0] == g_ui32SelectCode) {
    JumpToBootLoader();
  }
}

// Delays exactly as SysCtlDelay(ui32Count) would, in slices of
// g_ui32SelectSlice counts with a look at the receive object after each, so
// that a select is taken before the next one can overwrite it and the
// hand-over starts within about 10 ms of the frame.
static void DelayLookingForSelect(uint32_t ui32Count) {
  const uint32_t ui32Slice = g_ui32SelectSlice;
  uint32_t ui32Looks = ui32Count / ui32Slice;
  const uint32_t ui32Rest = ui32Count - ui32Looks * ui32Slice;

  // Every pass alike but for the count of looks left, so that a bench that
  // skips repeating loops can skip this one too.
  while (ui32Looks > 0) {
    SysCtlDelay(ui32Slice);
    CheckForSelect();
    ui32Looks--;
  }
  if (ui32Rest > 0) {
    SysCtlDelay(ui32Rest);  // SysCtlDelay(0) would count 2^32 times
  }
}

int main(void) {
  // Set here, not only at load: a host test runs main again in one process.
  g_ui32SelectCode = SELECT_CODE;
  for (uint32_t ui32Index = 0; ui32Index < sizeof(g_pui8Data); ui32Index++) {
    g_pui8Data[ui32Index] = 0;
  }

  SysCtlClockSet(0xC1000540);  // 80 MHz: PLL, 16 MHz crystal, divider 2.5
  g_ui32SysClock = SysCtlClockGet();
  g_ui32SelectSlice = g_ui32SysClock / SELECT_LOOKS_PER_SECOND / 3;
  InitCan();

  SysCtlPeripheralEnable(0xF0000805);  // port F
  while (!SysCtlPeripheralReady(0xF0000805)) {
  }
  GPIOPinTypeGPIOOutput(0x40025000, 0x0E);  // PF1-PF3: LED
  GPIOPinTypeGPIOInput(0x40025000, 0x11);   // PF0, PF4: buttons
  GPIOPadConfigSet(0x40025000, 0x11, 1, 0xA);

  // The image in flash does not change while it runs: read its tag once.
  if (HWREG(SELECT_TAG_ADDRESS) == SELECT_TAG_FIRST && HWREG(SELECT_TAG_ADDRESS + 4) == SELECT_TAG_SECOND &&
      (HWREG(SELECT_TAG_ADDRESS + 8) & 0xFFFFFF00) == 0) {
    g_ui32SelectCode = HWREG(SELECT_TAG_ADDRESS + 8);
  }

  for (;;) {
    GPIOPinWrite(0x40025000, 0x0E, 0x02);
    DelayLookingForSelect(g_ui32SysClock / 4);  // 0.75 s: three cycles a count
    GPIOPinWrite(0x40025000, 0x0E, 0);
    // No look in the off phase's last slice: the button test comes first
    // for a select that arrives then.
    DelayLookingForSelect(g_ui32SysClock / 4 - g_ui32SelectSlice);
    SysCtlDelay(g_ui32SelectSlice);

    if (GPIOPinRead(0x40025000, 0x10) == 0) {
      JumpToBootLoader();  // button on PF4 held
    }
    CheckForSelect();
  }
}
