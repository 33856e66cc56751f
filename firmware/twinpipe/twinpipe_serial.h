// The UART half of the bridge: UART0 at 115200 8N1, received characters
// into g_sUARTBuffer in groups of up to 8.
#ifndef TWINPIPE_TWINPIPE_SERIAL_H
#define TWINPIPE_TWINPIPE_SERIAL_H

// Brings UART0 up on PA0/PA1 from the 16 MHz internal oscillator.
void ConfigureUART(void);

// Interrupt 21 (vector table only).
void UART0IntHandler(void);

#endif  // TWINPIPE_TWINPIPE_SERIAL_H
