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
// These return 1 once their frame has left for the bus; 0 when it could not
// get the bus in time and was withdrawn, or when an acknowledgement came
// while a ping, download or data frame still waited for the bus (sendCANSend:
// 1 only when every chunk left and was acknowledged).
unsigned char SendCANPing(void);
unsigned char SendCANDownload(uint8_t *buffer);
unsigned char sendCANSend(int count, uint8_t *buffer);
unsigned char SendCANReset(void);
unsigned char SendCANUpdate(int count, uint8_t *buffer);

#endif  // RELAY_BUS_H
