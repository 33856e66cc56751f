// hearken: prints every frame CAN0 receives with a running count.
#include <stdint.h>

#include "demo_console.h"
#include "driverlib/can.h"
#include "inc/hw_memmap.h"
#include "utils/uartstdio.h"

// A classic frame carries at most this many data bytes.
#define CAN_MAX_DATA 8

// Receive interrupts of message object 1: frames received.
volatile uint32_t g_ui32MsgCount = 0;
// Set by the handler when a frame has arrived, cleared once main read it.
volatile unsigned char g_bRXFlag = 0;
// Set by a status interrupt, cleared by each received frame.
volatile unsigned char g_bErrFlag = 0;

void CANIntHandler(void) {
  uint32_t ui32Status = CANIntStatus(CAN0_BASE, CAN_INT_STS_CAUSE);

  if (ui32Status == CAN_INT_INTID_STATUS) {
    // Reading the status register is what ends the status interrupt.
    ui32Status = CANStatusGet(CAN0_BASE, CAN_STS_CONTROL);
    g_bErrFlag = 1;
  } else if (ui32Status == 1) {
    CANIntClear(CAN0_BASE, 1);
    g_ui32MsgCount = g_ui32MsgCount + 1;
    g_bRXFlag = 1;
    g_bErrFlag = 0;
  }
}

int main(void) {
  tCANMsgObject sCANMessage;
  uint8_t pui8MsgData[CAN_MAX_DATA];
  unsigned int uIdx;
  unsigned int uPrintLen;

  StartDemo(CAN_INT_MASTER | CAN_INT_STATUS | CAN_INT_ERROR, "hearken\n", false);

  // A mask of 0 compares no identifier bit: every data frame is taken.
  // Direction is compared, or remote frames would come in with the data
  // bytes of the frame before them.
  sCANMessage.ui32MsgID = 0;
  sCANMessage.ui32MsgIDMask = 0;
  sCANMessage.ui32Flags = MSG_OBJ_RX_INT_ENABLE | MSG_OBJ_USE_ID_FILTER | MSG_OBJ_USE_DIR_FILTER;
  sCANMessage.ui32MsgLen = CAN_MAX_DATA;
  // CANMessageSet reads through the data pointer even for a receive object.
  sCANMessage.pui8MsgData = pui8MsgData;
  CANMessageSet(CAN0_BASE, 1, &sCANMessage, MSG_OBJ_TYPE_RX);

  for (;;) {
    while (!g_bRXFlag) {
    }

    // The handler has already cleared the object's interrupt.
    sCANMessage.pui8MsgData = pui8MsgData;
    CANMessageGet(CAN0_BASE, 1, &sCANMessage, 0);
    g_bRXFlag = 0;

    if (sCANMessage.ui32Flags & MSG_OBJ_DATA_LOST) {
      UARTprintf("CAN message loss detected\n");
    }

    // Data length codes 9 to 15 still mean eight bytes on the bus; the line
    // shows the code as reported but never reads past the buffer.
    UARTprintf("Msg ID=0x%08X len=%u data=0x", sCANMessage.ui32MsgID, sCANMessage.ui32MsgLen);
    uPrintLen = sCANMessage.ui32MsgLen < CAN_MAX_DATA ? sCANMessage.ui32MsgLen : CAN_MAX_DATA;
    for (uIdx = 0; uIdx < uPrintLen; uIdx++) {
      UARTprintf("%02X ", pui8MsgData[uIdx]);
    }
    UARTprintf("total count=%u\n", g_ui32MsgCount);
  }
}
