// CAN side of the bridge: CAN0 bring-up, the receive interrupt that queues
// the data bytes of frames with identifier 0x101, and the clearing of the
// controller-status bits of the flag word.
#include "twinpipe_bus.h"

#include <stdbool.h>
#include <stdint.h>

#include "driverlib/can.h"
#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/pin_map.h"
#include "driverlib/rom.h"
#include "driverlib/sysctl.h"
#include "inc/hw_memmap.h"
#include "twinpipe.h"

#define TWINPIPE_CAN_BIT_RATE 1000000
#define CAN_FRAME_MAX_DATA 8

void InitCAN0(void) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOE);
  GPIOPinConfigure(GPIO_PE4_CAN0RX);
  GPIOPinConfigure(GPIO_PE5_CAN0TX);
  GPIOPinTypeCAN(GPIO_PORTE_BASE, GPIO_PIN_4 | GPIO_PIN_5);

  SysCtlPeripheralEnable(SYSCTL_PERIPH_CAN0);
  CANInit(CAN0_BASE);
  CANBitRateSet(CAN0_BASE, SysCtlClockGet(), TWINPIPE_CAN_BIT_RATE);
  // Error interrupts report bus-off and error-warning changes; every other
  // status change stays quiet.
  CANIntEnable(CAN0_BASE, CAN_INT_MASTER | CAN_INT_ERROR);
  ROM_IntEnable(INT_CAN0);
  CANEnable(CAN0_BASE);

  // No identifier filter: the object takes exactly the standard identifier.
  g_sCAN0RxMessage.ui32MsgID = TWINPIPE_CAN_ID;
  g_sCAN0RxMessage.ui32MsgIDMask = 0;
  g_sCAN0RxMessage.ui32Flags = MSG_OBJ_RX_INT_ENABLE;
  g_sCAN0RxMessage.ui32MsgLen = CAN_FRAME_MAX_DATA;
  g_sCAN0RxMessage.pui8MsgData = g_ui8RXMsgData;
  CANMessageSet(CAN0_BASE, TWINPIPE_RX_OBJECT, &g_sCAN0RxMessage, MSG_OBJ_TYPE_RX);

  // Length and data are the sender's; nothing is loaded for sending here.
  g_sCAN0TxMessage.ui32MsgID = TWINPIPE_CAN_ID;
  g_sCAN0TxMessage.ui32MsgIDMask = 0;
  g_sCAN0TxMessage.ui32Flags = MSG_OBJ_NO_FLAGS;

  circular_buf_init(&g_sCANBuffer, g_ui8CANRxBuffer);
}

// Queues the data bytes of the frame just read from object 2.
static void QueueReceivedFrame(void) {
  // A length code of 9 to 15 still carries only 8 bytes.
  uint32_t ui32Count = g_sCAN0RxMessage.ui32MsgLen;
  if (ui32Count > CAN_FRAME_MAX_DATA) {
    ui32Count = CAN_FRAME_MAX_DATA;
  }
  for (uint32_t ui32Idx = 0; ui32Idx < ui32Count; ui32Idx++) {
    if (!circular_buf_put(&g_sCANBuffer, g_ui8RXMsgData[ui32Idx])) {
      g_ui32ErrFlag |= ERR_FLAG_CAN_OVERFLOW;
      break;
    }
  }
}

void CAN0IntHandler(void) {
  const uint32_t ui32Cause = CANIntStatus(CAN0_BASE, CAN_INT_STS_CAUSE);

  if (ui32Cause == CAN_INT_INTID_STATUS) {
    // Reading the status also acknowledges the status interrupt.
    g_ui32ErrFlag |= CANStatusGet(CAN0_BASE, CAN_STS_CONTROL);
  } else if (ui32Cause == TWINPIPE_RX_OBJECT) {
    CANMessageGet(CAN0_BASE, TWINPIPE_RX_OBJECT, &g_sCAN0RxMessage, true);
    QueueReceivedFrame();
    if (g_sCAN0RxMessage.ui32Flags & MSG_OBJ_DATA_LOST) {
      g_ui32ErrFlag |= ERR_FLAG_FRAME_LOST;
    }
  }
}

// Clears bits of the flag word. Both handlers set bits in it by
// read-modify-write, so the processor's interrupts are masked from the read
// to the write: a bit set in that moment would be written back away.
static void ClearErrFlag(uint32_t ui32Bits) {
  const bool bWasMasked = IntMasterDisable();
  g_ui32ErrFlag &= ~ui32Bits;
  if (!bWasMasked) {
    IntMasterEnable();
  }
}

void CANErrorHandler(void) {
  if (g_ui32ErrFlag & CAN_STATUS_BUS_OFF) {
    ClearErrFlag(CAN_STATUS_BUS_OFF);
  }
  if (g_ui32ErrFlag & CAN_STATUS_EWARN) {
    ClearErrFlag(CAN_STATUS_EWARN);
  }
  if (g_ui32ErrFlag & CAN_STATUS_EPASS) {
    ClearErrFlag(CAN_STATUS_EPASS);
  }
  if (g_ui32ErrFlag & CAN_STATUS_RXOK) {
    ClearErrFlag(CAN_STATUS_RXOK);
  }
  if (g_ui32ErrFlag & CAN_STATUS_TXOK) {
    ClearErrFlag(CAN_STATUS_TXOK);
  }
  // Any last error code, 1 to 7, clears the whole field.
  if (g_ui32ErrFlag & CAN_STATUS_LEC_MSK) {
    ClearErrFlag(CAN_STATUS_LEC_MSK);
  }
}
