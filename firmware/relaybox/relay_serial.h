// The adapter's serial link to the PC: UART0 at 115200 baud, packets framed
// and checked in the UART0 interrupt, answers and blocking reads for the main
// program.
#ifndef RELAY_SERIAL_H
#define RELAY_SERIAL_H

#include <stdint.h>

// Receive state shared by Uart0IntHandler and the main program.
enum eUartIntState : uint8_t {
  waiting = 0,    // the next byte is the size byte of a new packet
  receiving = 1,  // a packet of known size is being collected
  finished = 2    // a good packet is in the buffer; interrupt 21 is off
};

// Room for the largest packet (size 255): its checksum byte and 253 payload
// bytes.
#define UART_BUFFER_SIZE 254

// Defined by the main program.
extern volatile eUartIntState eUartState;
extern uint8_t g_ui8UartBuffer[UART_BUFFER_SIZE];  // checksum byte, then payload
extern volatile int g_receiveCount;                // payload length

void InitConsole(void);
void Uart0IntHandler(void);
uint32_t CheckSum(const uint8_t *pui8Data, uint32_t ui32Size);
void AckPacket(void);
void NakPacket(void);
void sendStatus(int status);
void UARTgets(uint8_t *pui8Data, uint32_t ui32Size);
int ReceiveUartPacket(uint8_t *pui8Data, uint32_t ui32MaxSize);
// For the main program while a packet is being received: returns once the
// state leaves receiving, and ends a packet whose bytes stopped coming for
// longer than a PC ever pauses inside one, so framing starts afresh at the
// next byte.
void DropStalledPacket(void);

#endif  // RELAY_SERIAL_H
