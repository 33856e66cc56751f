// The adapter's CAN side: CAN0 at 125 kbit/s, frames of the update protocol
// with bounded polling waits for the node's acknowledgement, and forwarded
// select frames.
#ifndef RELAY_BUS_H
#define RELAY_BUS_H

#include <stdint.h>

// Defined by the main program: the system clock in Hz, set before InitCan.
extern uint32_t g_ui32SysClock;

extern uint8_t g_pui8RxMsgData[8];

void InitCan(void);
void SendCANMessage(uint32_t msgId, uint32_t length, uint8_t *pui8Data);
unsigned char GetCANAck(void);
void SendCANPing(void);
void SendCANDownload(uint8_t *buffer);
unsigned char sendCANSend(int count, uint8_t *buffer);
void SendCANReset(void);
void SendCANUpdate(int count, uint8_t *buffer);

#endif  // RELAY_BUS_H
