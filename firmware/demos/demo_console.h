// Console, one-second wait and start-up shared by the three CAN demos.
#ifndef DEMO_CONSOLE_H
#define DEMO_CONSOLE_H

#include <stdbool.h>
#include <stdint.h>

// Console rate and clock, bus rate and the one-second delay of every demo.
#define DEMO_CONSOLE_BAUD 115200
#define DEMO_PIOSC_HZ 16000000
#define DEMO_CAN_BITRATE 125000
#define DEMO_DELAY_COUNT 5333333  // 16000000 / 3: one second of SysCtlDelay

// Opens the console on UART0 (PA0/PA1) at 115200 baud, clocked from the
// internal oscillator so the rate holds whatever the system clock.
void InitConsole(void);

// Waits one second at the 16 MHz system clock.
void SimpleDelay(void);

// The start-up sequence every demo runs before its loop: clock, console,
// the banner if there is one, CAN0 on PE4/PE5 at 125 kbit/s with the given
// interrupt flags and its NVIC line enabled, loopback test mode if asked,
// and finally the controller taken out of initialisation.
void StartDemo(uint32_t ui32CANIntFlags, const char *pcBanner, bool bLoopback);

// Each demo's CAN0 handler, vector 55.
void CANIntHandler(void);

#endif  // DEMO_CONSOLE_H
