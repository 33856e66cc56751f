// State the bridge's modules share: the two byte queues, the CAN message
// records and the flag word. The main module defines them.
#ifndef TWINPIPE_TWINPIPE_H
#define TWINPIPE_TWINPIPE_H

#include <stdbool.h>
#include <stdint.h>

#include "byte_ring.h"
#include "driverlib/can.h"

// Flag word bits. Bits 0 to 7 are the CAN controller's status word as
// CANStatusGet(CAN_STS_CONTROL) gives it.
#define ERR_FLAG_UART_OVERFLOW 0x80000000u  // g_sUARTBuffer refused a byte
#define ERR_FLAG_CAN_OVERFLOW 0x40000000u   // g_sCANBuffer refused a byte
#define ERR_FLAG_FRAME_LOST 0x00000100u     // object 2 lost a frame
#define ERR_FLAG_CAN_STATUS 0x000000FFu

// The one identifier of the bridge's frames, both directions.
#define TWINPIPE_CAN_ID 0x101
#define TWINPIPE_TX_OBJECT 1
#define TWINPIPE_RX_OBJECT 2

extern tCANMsgObject g_sCAN0RxMessage;
extern uint8_t g_ui8RXMsgData[8];
extern tCANMsgObject g_sCAN0TxMessage;

extern circular_buf_t g_sCANBuffer;   // CAN to UART, filled by CAN0IntHandler
extern uint8_t g_ui8CANRxBuffer[];
extern circular_buf_t g_sUARTBuffer;  // UART to CAN, filled by UART0IntHandler
extern uint8_t g_ui8UARTRxBuffer[];

extern volatile uint32_t g_ui32ErrFlag;

#endif  // TWINPIPE_TWINPIPE_H
