// selfecho: CAN0 in loopback test mode sends a counting frame from object 2
// about once a second and prints each frame that comes back in object 1.
#include <stdint.h>

#include "demo_console.h"
#include "driverlib/can.h"
#include "inc/hw_memmap.h"
#include "utils/uartstdio.h"

// Only the demo's own four-byte frames come back, so eight bytes suffice.
#define RX_BUFFER_SIZE 8

// Receive interrupts of message object 1.
volatile uint32_t g_ui32RxMsgCount = 0;
// Set by the handler when a frame has arrived, cleared once main read it.
volatile unsigned char g_bRXFlag = 0;
// 1 after a status interrupt, 0 again after the next received frame.
volatile unsigned char g_bErrFlag = 0;
// Status interrupts taken.
volatile unsigned int uiErrorCount = 0;

void CANIntHandler(void) {
  uint32_t ui32Status = CANIntStatus(CAN0_BASE, CAN_INT_STS_CAUSE);

  if (ui32Status == CAN_INT_INTID_STATUS) {
    // Reading the status register is what ends the status interrupt.
    CANStatusGet(CAN0_BASE, CAN_STS_CONTROL);
    g_bErrFlag = 1;
    uiErrorCount = uiErrorCount + 1;
  } else if (ui32Status == 1) {
    CANIntClear(CAN0_BASE, 1);
    g_ui32RxMsgCount = g_ui32RxMsgCount + 1;
    g_bRXFlag = 1;
    g_bErrFlag = 0;
  }
}

int main(void) {
  tCANMsgObject sCANRxMessage;
  tCANMsgObject sCANTxMessage;
  uint8_t pui8RxMsgData[RX_BUFFER_SIZE];
  uint32_t ui32TxMsgData;
  uint8_t *pui8TxMsgData = (uint8_t *)&ui32TxMsgData;
  unsigned int uIdx;
  unsigned int uPrintLen;

  StartDemo(CAN_INT_MASTER | CAN_INT_ERROR, 0, true);

  // A mask of 0 compares no identifier bit: every data frame is taken.
  // Direction is compared, or remote frames would come in with the data
  // bytes of the frame before them.
  sCANRxMessage.ui32MsgID = 0;
  sCANRxMessage.ui32MsgIDMask = 0;
  sCANRxMessage.ui32Flags = MSG_OBJ_RX_INT_ENABLE | MSG_OBJ_USE_ID_FILTER | MSG_OBJ_USE_DIR_FILTER;
  sCANRxMessage.ui32MsgLen = RX_BUFFER_SIZE;
  // CANMessageSet reads through the data pointer even for a receive object.
  sCANRxMessage.pui8MsgData = pui8RxMsgData;
  CANMessageSet(CAN0_BASE, 1, &sCANRxMessage, MSG_OBJ_TYPE_RX);

  ui32TxMsgData = 0;
  sCANTxMessage.ui32MsgID = 1;
  sCANTxMessage.ui32MsgIDMask = 0;
  sCANTxMessage.ui32Flags = MSG_OBJ_NO_FLAGS;
  sCANTxMessage.ui32MsgLen = sizeof(ui32TxMsgData);
  sCANTxMessage.pui8MsgData = pui8TxMsgData;

  for (;;) {
    if (g_bRXFlag) {
      sCANRxMessage.pui8MsgData = pui8RxMsgData;
      CANMessageGet(CAN0_BASE, 1, &sCANRxMessage, 0);
      g_bRXFlag = 0;

      if (sCANRxMessage.ui32Flags & MSG_OBJ_DATA_LOST) {
        UARTprintf("CAN message loss detected\n");
      }
      UARTprintf("Received Msg ID=0x%08X len=%u data=", sCANRxMessage.ui32MsgID,
                 sCANRxMessage.ui32MsgLen);
      // Bounded by the buffer should a length code above 8 ever be reported.
      uPrintLen = sCANRxMessage.ui32MsgLen < RX_BUFFER_SIZE ? sCANRxMessage.ui32MsgLen
                                                            : RX_BUFFER_SIZE;
      for (uIdx = 0; uIdx < uPrintLen; uIdx++) {
        UARTprintf("0x%02X ", pui8RxMsgData[uIdx]);
      }
      UARTprintf("\n");
    }

    // Bit 1: message object 2 still has a transmission pending.
    if ((CANStatusGet(CAN0_BASE, CAN_STS_TXREQUEST) & 2) == 0) {
      UARTprintf("Sending msg: 0x%02X 0x%02X 0x%02X 0x%02X", pui8TxMsgData[0], pui8TxMsgData[1],
                 pui8TxMsgData[2], pui8TxMsgData[3]);
      CANMessageSet(CAN0_BASE, 2, &sCANTxMessage, MSG_OBJ_TYPE_TX);
      if (g_bErrFlag) {
        UARTprintf(" error - cable connected?\n");
      } else {
        UARTprintf("\n");
      }
      ui32TxMsgData++;
    }

    SimpleDelay();
  }
}
