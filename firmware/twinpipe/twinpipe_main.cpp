// The bridge's main module: the shared state, start-up, and the loop that
// drains both queues, CAN to UART0 and UART0 to CAN, without either
// direction waiting on the other.
#include <stdbool.h>
#include <stdint.h>

#include "byte_ring.h"
#include "driverlib/can.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "inc/hw_memmap.h"
#include "twinpipe.h"
#include "twinpipe_bus.h"
#include "twinpipe_serial.h"

#define RING_STORAGE_SIZE 256
#define CAN_FRAME_MAX_DATA 8
// A pass of the loop that moved nothing waits this long (about 10 us at
// 80 MHz) before it looks again: far below the 1.4 ms the transmit FIFO
// lasts and the 87 us a character takes on the line.
#define IDLE_DELAY_COUNT 267

tCANMsgObject g_sCAN0RxMessage;
uint8_t g_ui8RXMsgData[CAN_FRAME_MAX_DATA];
tCANMsgObject g_sCAN0TxMessage;

circular_buf_t g_sCANBuffer;
uint8_t g_ui8CANRxBuffer[RING_STORAGE_SIZE];
circular_buf_t g_sUARTBuffer;
uint8_t g_ui8UARTRxBuffer[RING_STORAGE_SIZE];

volatile uint32_t g_ui32ErrFlag;

// Data of the frame loaded last; CANMessageSet copies it into the
// controller, so it is free again once the call returns.
static uint8_t g_ui8TXMsgData[CAN_FRAME_MAX_DATA];

// Takes one byte from a queue whose producer is an interrupt handler. A put
// between the two steps of the get that release the slot could mark a full
// queue empty, so the processor's interrupts are masked across the get: one
// instruction each way, and it takes effect at once, where masking an
// interrupt line in the controller needs a barrier to be sure of it.
static bool QueueGet(circular_buf_t *psQueue, uint8_t *pui8Data) {
  const bool bWasMasked = IntMasterDisable();
  const uint8_t ui8Got = circular_buf_get(psQueue, pui8Data);
  if (!bWasMasked) {
    IntMasterEnable();
  }
  return ui8Got != 0;
}

// CAN to UART0: as many bytes as the transmit FIFO has room for. Returns
// whether a byte moved.
static bool MoveCANToUART(void) {
  bool bMoved = false;
  uint8_t ui8Byte;
  while (!circular_buf_empty(&g_sCANBuffer) && UARTSpaceAvail(UART0_BASE)) {
    if (!QueueGet(&g_sCANBuffer, &ui8Byte)) {
      break;
    }
    // There is room, so this does not wait.
    UARTCharPut(UART0_BASE, ui8Byte);
    bMoved = true;
  }
  return bMoved;
}

// UART0 to CAN: one frame of up to 8 bytes through object 1, once the
// frame loaded before has left. Returns whether a frame was loaded.
static bool MoveUARTToCAN(void) {
  if (circular_buf_empty(&g_sUARTBuffer)) {
    return false;
  }
  if (CANStatusGet(CAN0_BASE, CAN_STS_TXREQUEST) & (1u << (TWINPIPE_TX_OBJECT - 1))) {
    return false;
  }
  uint32_t ui32Len = 0;
  while (ui32Len < CAN_FRAME_MAX_DATA && QueueGet(&g_sUARTBuffer, &g_ui8TXMsgData[ui32Len])) {
    ui32Len++;
  }
  g_sCAN0TxMessage.ui32MsgLen = ui32Len;
  g_sCAN0TxMessage.pui8MsgData = g_ui8TXMsgData;
  CANMessageSet(CAN0_BASE, TWINPIPE_TX_OBJECT, &g_sCAN0TxMessage, MSG_OBJ_TYPE_TX);
  return true;
}

int main(void) {
  // No handler may run before both queues are initialised.
  IntMasterDisable();

  SysCtlClockSet(SYSCTL_SYSDIV_2_5 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);

  g_ui32ErrFlag = 0;
  InitCAN0();
  ConfigureUART();

  IntMasterEnable();

  // Bits 8, 30 and 31 of the flag word stay set until reset; only the
  // controller-status bits are cleared here.
  for (;;) {
    const bool bToUART = MoveCANToUART();
    const bool bToCAN = MoveUARTToCAN();
    CANErrorHandler();
    if (!bToUART && !bToCAN) {
      SysCtlDelay(IDLE_DELAY_COUNT);
    }
  }
}
