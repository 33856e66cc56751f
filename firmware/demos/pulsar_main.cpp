// pulsar: sends a counting frame (identifier 1, four bytes, least significant
// first) about once a second and reports each frame it hands to CAN0.
#include <stdint.h>

#include "demo_console.h"
#include "driverlib/can.h"
#include "inc/hw_memmap.h"
#include "utils/uartstdio.h"

// Transmit-complete interrupts of message object 1.
volatile uint32_t g_ui32MsgCount = 0;
// 1 after a status interrupt, 0 again after the next completed transmission.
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
    g_ui32MsgCount = g_ui32MsgCount + 1;
    g_bErrFlag = 0;
  }
}

int main(void) {
  tCANMsgObject sCANMessage;
  uint32_t ui32MsgData;
  uint8_t *pui8MsgData = (uint8_t *)&ui32MsgData;

  StartDemo(CAN_INT_MASTER | CAN_INT_ERROR, 0, false);

  ui32MsgData = 0;
  sCANMessage.ui32MsgID = 1;
  sCANMessage.ui32MsgIDMask = 0;
  sCANMessage.ui32Flags = MSG_OBJ_TX_INT_ENABLE;
  sCANMessage.ui32MsgLen = sizeof(ui32MsgData);
  sCANMessage.pui8MsgData = pui8MsgData;

  for (;;) {
    // While object 1 still waits for the bus the controller keeps retrying;
    // handing it a new frame would drop a counter value.
    if ((CANStatusGet(CAN0_BASE, CAN_STS_TXREQUEST) & 1) == 0) {
      UARTprintf("Sending msg: 0x%02X %02X %02X %02X", pui8MsgData[0], pui8MsgData[1],
                 pui8MsgData[2], pui8MsgData[3]);
      CANMessageSet(CAN0_BASE, 1, &sCANMessage, MSG_OBJ_TYPE_TX);
      if (g_bErrFlag) {
        UARTprintf(" error - cable connected?\n");
      } else {
        UARTprintf(" total count = %u\n", g_ui32MsgCount);
      }
      ui32MsgData++;
    }
    SimpleDelay();
  }
}
