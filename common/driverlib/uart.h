// UART driver operations, on the UART registers of the chip. Every operation
// takes the UART's base address first (UART0_BASE ... UART7_BASE).
#ifndef DRIVERLIB_UART_H
#define DRIVERLIB_UART_H

#include <stdbool.h>
#include <stdint.h>

// Frame formats for UARTConfigSetExpClk: one of each group, or-ed.
#define UART_CONFIG_WLEN_MASK 0x00000060
#define UART_CONFIG_WLEN_8 0x00000060
#define UART_CONFIG_WLEN_7 0x00000040
#define UART_CONFIG_WLEN_6 0x00000020
#define UART_CONFIG_WLEN_5 0x00000000
#define UART_CONFIG_STOP_MASK 0x00000008
#define UART_CONFIG_STOP_ONE 0x00000000
#define UART_CONFIG_STOP_TWO 0x00000008
#define UART_CONFIG_PAR_MASK 0x00000086
#define UART_CONFIG_PAR_NONE 0x00000000
#define UART_CONFIG_PAR_EVEN 0x00000006
#define UART_CONFIG_PAR_ODD 0x00000002
#define UART_CONFIG_PAR_ONE 0x00000082
#define UART_CONFIG_PAR_ZERO 0x00000086

// FIFO interrupt levels for UARTFIFOLevelSet: transmit when the FIFO holds at
// most, receive when it holds at least, the given part of its 16 entries.
#define UART_FIFO_TX1_8 0x00000000
#define UART_FIFO_TX2_8 0x00000001
#define UART_FIFO_TX4_8 0x00000002
#define UART_FIFO_TX6_8 0x00000003
#define UART_FIFO_TX7_8 0x00000004
#define UART_FIFO_RX1_8 0x00000000
#define UART_FIFO_RX2_8 0x00000008
#define UART_FIFO_RX4_8 0x00000010
#define UART_FIFO_RX6_8 0x00000018
#define UART_FIFO_RX7_8 0x00000020

// Interrupt sources for UARTIntEnable/Disable/Status/Clear.
#define UART_INT_9BIT 0x00001000
#define UART_INT_OE 0x00000400  // overrun
#define UART_INT_BE 0x00000200  // break
#define UART_INT_PE 0x00000100  // parity
#define UART_INT_FE 0x00000080  // framing
#define UART_INT_RT 0x00000040  // receive time-out
#define UART_INT_TX 0x00000020  // transmit
#define UART_INT_RX 0x00000010  // receive
#define UART_INT_CTS 0x00000002

// Baud clock sources for UARTClockSourceSet.
#define UART_CLOCK_SYSTEM 0x00000000
#define UART_CLOCK_PIOSC 0x00000005

void UARTClockSourceSet(uint32_t ui32Base, uint32_t ui32Source);
uint32_t UARTClockSourceGet(uint32_t ui32Base);

// Stops the UART, sets the divisors for ui32Baud from a baud clock of
// ui32UARTClk Hz (high-speed mode above UARTClk / 16) and the frame format,
// and starts it again with its FIFOs on. A rate of 0 changes nothing.
void UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t ui32Baud, uint32_t ui32Config);
// The rate and frame format the UART is set to, for a baud clock of
// ui32UARTClk Hz; the rate is 0 while no divisor is set.
void UARTConfigGetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t *pui32Baud, uint32_t *pui32Config);

// Enable: FIFOs on, transmitter and receiver on. Disable waits until the
// last byte has left, then switches both off with the FIFOs.
void UARTEnable(uint32_t ui32Base);
void UARTDisable(uint32_t ui32Base);
void UARTFIFOEnable(uint32_t ui32Base);
void UARTFIFODisable(uint32_t ui32Base);
void UARTFIFOLevelSet(uint32_t ui32Base, uint32_t ui32TxLevel, uint32_t ui32RxLevel);
void UARTFIFOLevelGet(uint32_t ui32Base, uint32_t *pui32TxLevel, uint32_t *pui32RxLevel);

void UARTIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags);
void UARTIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags);
// The raw sources, or with bMasked those that are also enabled.
uint32_t UARTIntStatus(uint32_t ui32Base, bool bMasked);
void UARTIntClear(uint32_t ui32Base, uint32_t ui32IntFlags);
// Puts the handler in the vector table and enables the UART's interrupt in
// the interrupt controller. A base that names no UART changes nothing.
void UARTIntRegister(uint32_t ui32Base, void (*pfnHandler)(void));
// Disables the UART's interrupt and takes its handler out of the table.
void UARTIntUnregister(uint32_t ui32Base);

bool UARTCharsAvail(uint32_t ui32Base);
bool UARTSpaceAvail(uint32_t ui32Base);
// The next received character with its error bits (11:8), or -1 if none.
int32_t UARTCharGetNonBlocking(uint32_t ui32Base);
// Waits for a received character; returns it with its error bits (11:8).
int32_t UARTCharGet(uint32_t ui32Base);
// Queues a character if the transmit FIFO has room; false if it has not.
bool UARTCharPutNonBlocking(uint32_t ui32Base, unsigned char ucData);
// Waits for room in the transmit FIFO, then queues the character.
void UARTCharPut(uint32_t ui32Base, unsigned char ucData);
// Whether a character is still in the FIFO or being sent.
bool UARTBusy(uint32_t ui32Base);

#endif  // DRIVERLIB_UART_H
