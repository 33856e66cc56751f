// CAN side of the adapter. Message object 1 receives the node's
// acknowledgement, object 32 sends every frame; no CAN interrupt is used, the
// waits poll the controller's request and pending bitmaps.
#include "relay_bus.h"

#include <stdbool.h>
#include <stdint.h>

#include "driverlib/can.h"
#include "driverlib/gpio.h"
#include "driverlib/pin_map.h"
#include "driverlib/rom.h"
#include "driverlib/sysctl.h"
#include "hw/hw_reg.h"
#include "inc/hw_can.h"
#include "inc/hw_memmap.h"
#include "inc/hw_nvic.h"
#include "protocol/can_update.h"
#include "protocol/serial_protocol.h"

#define RELAY_CAN_BIT_RATE 125000
#define RELAY_ACK_OBJ 1  // receives UPDATE_MSG_ACK
#define RELAY_TX_OBJ 0   // interface number 0 addresses object 32
#define RELAY_TX_PENDING 0x8000  // object 32 in CANTXRQ2
#define RELAY_IDLE_POLLS 1000
#define RELAY_ACK_POLLS 1000000
// SysCtlDelay counts (three cycles each) for 10 us, a little over one bit
// time: the step of the wait for a frame to leave.
#define RELAY_BIT_COUNTS(clock) ((clock) / 300000)
// A frame may wait 100 ms for the bus, the time of about 75 of the longest
// frames at 125 kbit/s: ample for foreign traffic of higher priority, and
// far inside the PC's wait for an answer. A bus that stays taken longer
// (flooded, or nobody acknowledges) fails the command instead.
#define RELAY_SENT_STEPS 10000
// SysCtlDelay counts for 2 ms, longer than the longest frame (160 bits).
#define RELAY_FRAME_COUNTS(clock) ((clock) / 1500)
// SysCtlDelay counts (three cycles each) for 100 us, about 12 bit times:
// long enough for an answer the node has already queued to win the idle
// bus before the next chunk is offered.
#define RELAY_QUIET_COUNTS(clock) ((clock) / 30000)

uint8_t g_pui8RxMsgData[8];

void InitCan(void) {
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOE);
  ROM_GPIOPinConfigure(GPIO_PE4_CAN0RX);
  ROM_GPIOPinConfigure(GPIO_PE5_CAN0TX);
  ROM_GPIOPinTypeCAN(GPIO_PORTE_BASE, GPIO_PIN_4 | GPIO_PIN_5);
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_CAN0);
  CANInit(CAN0_BASE);
  CANBitRateSet(CAN0_BASE, g_ui32SysClock, RELAY_CAN_BIT_RATE);
  CANEnable(CAN0_BASE);
}

static bool TransmitPending(void) {
  return (HWREG(CAN0_BASE + CAN_O_TXRQ2) & RELAY_TX_PENDING) != 0;
}

// Waits until the transmit object has nothing pending; false when the poll
// count runs out first.
static bool WaitTransmitIdle(void) {
  for (uint32_t ui32Poll = 0; ui32Poll < RELAY_IDLE_POLLS; ui32Poll++) {
    if (!TransmitPending()) {
      return true;
    }
  }
  return false;
}

// Takes the frame back from the transmit object: invalid, and with its
// request cleared too, so that the request bit the idle wait reads drops.
static void WithdrawFrame(void) {
  while (HWREG(CAN0_BASE + CAN_O_IF1CRQ) & CAN_IF1CRQ_BUSY) {
  }
  HWREG(CAN0_BASE + CAN_O_IF1CMSK) = CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_ARB | CAN_IF1CMSK_CONTROL;
  HWREG(CAN0_BASE + CAN_O_IF1ARB1) = 0;
  HWREG(CAN0_BASE + CAN_O_IF1ARB2) = 0;
  HWREG(CAN0_BASE + CAN_O_IF1MCTL) = 0;
  HWREG(CAN0_BASE + CAN_O_IF1CRQ) = RELAY_TX_OBJ;
  while (HWREG(CAN0_BASE + CAN_O_IF1CRQ) & CAN_IF1CRQ_BUSY) {
  }
}

// Waits for the frame just handed to the transmit object to leave; true once
// it has. A frame that cannot get the bus in time is withdrawn, so that it
// neither goes out later under a command reported failed nor is overwritten
// by the next command's frame. For a frame that awaits an answer, an answer
// seen while it still waits for the bus cannot be for it (the request is
// read first): the frame still leaves, but the step fails.
static unsigned char WaitFrameSent(bool bAwaitsAnswer) {
  bool bEarly = false;
  for (uint32_t ui32Step = 0; ui32Step < RELAY_SENT_STEPS; ui32Step++) {
    const bool bPending = TransmitPending();
    if (bPending && bAwaitsAnswer && (HWREG(CAN0_BASE + CAN_O_MSG1INT) & 1)) {
      bEarly = true;
    }
    if (!bPending) {
      return bEarly ? 0 : 1;
    }
    SysCtlDelay(RELAY_BIT_COUNTS(g_ui32SysClock));
  }
  WithdrawFrame();
  // A frame already on the wire still ends, and only this object transmits,
  // so TXOK after the longest frame time tells whether it left after all.
  SysCtlDelay(RELAY_FRAME_COUNTS(g_ui32SysClock));
  const bool bLeft = (CANStatusGet(CAN0_BASE, CAN_STS_CONTROL) & CAN_STATUS_TXOK) != 0;
  return (bLeft && !bEarly) ? 1 : 0;
}

// Hands one frame to the transmit object and waits for it to leave.
static unsigned char SendFrame(uint32_t ui32Id, uint32_t ui32Length, uint8_t *pui8Data,
                               bool bAwaitsAnswer) {
  // TXOK from an earlier frame must not speak for this one.
  (void)CANStatusGet(CAN0_BASE, CAN_STS_CONTROL);
  SendCANMessage(ui32Id, ui32Length, pui8Data);
  return WaitFrameSent(bAwaitsAnswer);
}

// Sets object 1 up anew for the acknowledgement frame, dropping any one
// left over from an earlier command.
static void ArmAck(void) {
  uint8_t pui8Unused[8] = {0};
  tCANMsgObject sAckObj;
  CANIntClear(CAN0_BASE, RELAY_ACK_OBJ);
  sAckObj.ui32MsgID = UPDATE_MSG_ACK;
  sAckObj.ui32MsgIDMask = 0;
  sAckObj.ui32Flags = MSG_OBJ_RX_INT_ENABLE;
  sAckObj.ui32MsgLen = 8;
  sAckObj.pui8MsgData = pui8Unused;
  CANMessageSet(CAN0_BASE, RELAY_ACK_OBJ, &sAckObj, MSG_OBJ_TYPE_RX);
}

void SendCANMessage(uint32_t msgId, uint32_t length, uint8_t *pui8Data) {
  tCANMsgObject sTxObj;
  sTxObj.ui32MsgID = msgId;
  sTxObj.ui32MsgIDMask = 0;
  sTxObj.ui32Flags = MSG_OBJ_EXTENDED_ID;
  sTxObj.ui32MsgLen = length;
  sTxObj.pui8MsgData = pui8Data;
  CANMessageSet(CAN0_BASE, RELAY_TX_OBJ, &sTxObj, MSG_OBJ_TYPE_TX);
}

// An answer is the node's to the frame just sent only if it came after that
// frame went out and was the only one since the arming: the protocol has no
// sequence numbers, so a frame the bus delivered twice shows only as one
// answer too many, which must fail the step rather than answer the next.
unsigned char GetCANAck(void) {
  bool bPending = false;
  for (uint32_t ui32Poll = 0; ui32Poll < RELAY_ACK_POLLS; ui32Poll++) {
    // The request is read first: an answer seen while the frame still waits
    // for the bus cannot be for it.
    const uint32_t ui32Sending = HWREG(CAN0_BASE + CAN_O_TXRQ2) & RELAY_TX_PENDING;
    if (HWREG(CAN0_BASE + CAN_O_MSG1INT) & 1) {
      if (ui32Sending) {
        return 0;
      }
      bPending = true;
      break;
    }
  }
  if (!bPending) {
    return 0;
  }

  uint8_t pui8Data[8] = {0};
  tCANMsgObject sAckObj;
  sAckObj.pui8MsgData = pui8Data;
  CANMessageGet(CAN0_BASE, RELAY_ACK_OBJ, &sAckObj, true);
  // Two answers since the arming: one of them answered something else.
  if (sAckObj.ui32Flags & MSG_OBJ_DATA_LOST) {
    return 0;
  }
  // Without a data byte the frame says nothing, so it is no acknowledgement.
  if (sAckObj.ui32MsgLen == 0) {
    return 0;
  }
  return (pui8Data[0] == 0) ? 1 : 0;
}

unsigned char SendCANPing(void) {
  if (!WaitTransmitIdle()) {
    return 0;
  }
  ArmAck();
  return SendFrame(UPDATE_MSG_PING, 0, 0, true);
}

unsigned char SendCANDownload(uint8_t *buffer) {
  if (!WaitTransmitIdle()) {
    return 0;
  }
  ArmAck();
  // Both big-endian values of the payload go out least significant byte first.
  uint8_t pui8Data[8] = {buffer[4], buffer[3], buffer[2], buffer[1],
                         buffer[8], buffer[7], buffer[6], buffer[5]};
  return SendFrame(UPDATE_MSG_DOWNLOAD, 8, pui8Data, true);
}

unsigned char sendCANSend(int count, uint8_t *buffer) {
  uint8_t *pui8Chunk = buffer + 1;
  int iRemaining = count - 1;
  bool bFirst = true;
  while (iRemaining > 0) {
    uint32_t frameSize = (iRemaining < 8) ? (uint32_t)iRemaining : 8;
    // A chunk that cannot go out leaves the node short of data.
    if (!WaitTransmitIdle()) {
      return 0;
    }
    // Between two chunks of one packet an answer nobody asked for can only
    // be a second one to the chunk just sent: the node took it twice, and its
    // count of the image's bytes is ahead of ours. Before the first chunk it
    // may be left over from anything; arming drops it.
    if (!bFirst && (HWREG(CAN0_BASE + CAN_O_MSG1INT) & 1)) {
      return 0;
    }
    bFirst = false;
    ArmAck();
    if (!SendFrame(UPDATE_MSG_SEND_DATA, frameSize, pui8Chunk, true)) {
      return 0;
    }
    if (!GetCANAck()) {
      return 0;
    }
    iRemaining -= (int)frameSize;
    pui8Chunk += frameSize;
    // A second answer to this chunk then arrives before the next chunk is
    // armed, or while it waits for the bus; either way the step fails.
    if (iRemaining > 0) {
      SysCtlDelay(RELAY_QUIET_COUNTS(g_ui32SysClock));
    }
  }
  return 1;
}

unsigned char SendCANReset(void) {
  if (!WaitTransmitIdle()) {
    return 0;
  }
  return SendFrame(UPDATE_MSG_RESET, 0, 0, false);
}

unsigned char SendCANUpdate(int count, uint8_t *buffer) {
  uint32_t ui32Id = ((uint32_t)buffer[1] << 24) | ((uint32_t)buffer[2] << 16) |
                    ((uint32_t)buffer[3] << 8) | (uint32_t)buffer[4];
  if (ui32Id == SELF_UPDATE_ID && count == 6 && buffer[5] == 0) {
    // No handler of the adapter may run once the ROM owns UART0.
    HWREG(NVIC_DIS0) = 0xFFFFFFFF;
    HWREG(NVIC_DIS1) = 0xFFFFFFFF;
    ROM_UpdateUART();
    return 0;
  }
  return SendFrame(ui32Id, (uint32_t)(count - 5), buffer + 5, false);
}
