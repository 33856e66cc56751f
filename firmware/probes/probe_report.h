// Datasheet probes: small programs that read the chip's registers after
// documented sequences and print, over UART0, one line per check with the
// value read and the value the chip gives:
//   "<block> <check>: read 0x00000004 chip 0x00000004 ok"
// and a last line "<block> done: <n> checks, <m> differ" (the checks since
// the last reset, for a probe that resets the chip).
#ifndef PROBE_REPORT_H
#define PROBE_REPORT_H

#include <stdint.h>

// A register's value in a known state, checked from a table.
typedef struct {
  const char *pcName;
  uint32_t ui32Address;
  uint32_t ui32Chip;
} tProbeRegister;

// UART0 on PA0/PA1 at 115200 baud from the 16 MHz oscillator the chip
// starts on, set up register by register.
void ProbeStart(const char *pcBlock);
// Waits until every character has left the transmitter (before a reset).
void ProbeFlush(void);
void ProbeCheck(const char *pcCheck, uint32_t ui32Read, uint32_t ui32Chip);
void ProbeCheckTable(const tProbeRegister *psTable, uint32_t ui32Count);
[[noreturn]] void ProbeDone(void);

// Plain output on UART0, for programs that report rather than check.
void ProbePutString(const char *pcText);
void ProbePutHex(uint32_t ui32Value);  // as 0x0000002A

// Makes exceptions pending through ICSR; the barriers let them be taken
// before the next instruction.
void ProbePend(uint32_t ui32IcsrBits);

// Spins for about n processor cycles (three a pass).
void ProbeDelay(uint32_t ui32Passes);

#define PROBE_COUNT(table) (sizeof(table) / sizeof((table)[0]))

#endif  // PROBE_REPORT_H
