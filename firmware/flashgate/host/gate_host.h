// What the link step fixes on the chip, fixed by hand for the host form of
// the boot loader: where its code sits and where its SRAM ranges end. The
// bench writes the stored image into flash and binds each code address (and
// its run address, 0x20000000 higher) to the host function.
#ifndef GATE_HOST_H
#define GATE_HOST_H

#include <stdint.h>

// Stored addresses of the entries, Thumb bit set.
#define GATE_CODE_RESETISR 0x00000101
#define GATE_CODE_ENTERBOOTLOADER 0x00000121
#define GATE_CODE_STARTAPPLICATION 0x00000161  // also CallApplication
#define GATE_CODE_UPDATEHANDLER 0x00000181
#define GATE_CODE_NMISR 0x000001A1
#define GATE_CODE_FAULTISR 0x000001A5
#define GATE_CODE_INTDEFAULTHANDLER 0x000001A9
#define GATE_CODE_C_INT00 0x000001C1
#define GATE_CODE_UPDATERCAN 0x00000401
#define GATE_CODE_APPUPDATERCAN 0x00000405

#define GATE_RUN_OFFSET 0x20000000
#define GATE_RUN(ui32Stored) ((ui32Stored) + GATE_RUN_OFFSET)

// SRAM layout: the copy of the stored image up to GATE_BSS_RUN, then the
// zero-filled variables and the 256-byte stack up to GATE_STACK_TOP.
#define GATE_BSS_RUN 0x20000C00
#define GATE_STACK_TOP 0x20001200
#define GATE_STACK_SIZE 256

extern "C" {

// The link symbols, as values.
extern const uint32_t bss_run;
extern const uint32_t __STACK_TOP;
extern const uint32_t __stack;  // lowest address of the stack section

// Word ui32Index of the stored image (flash 0 up to bss_run - 0x20000000):
// the vector table, then words that stand for the code.
uint32_t GateStoredWord(uint32_t ui32Index);

// The code reachable by address: one record per entry.
typedef struct {
  uint32_t ui32Address;  // stored address
  const char *pcName;
  void (*pfnEntry)(void);
} tGateCode;

extern const tGateCode g_psGateCode[];
extern const uint32_t g_ui32GateCodeCount;

}  // extern "C"

#endif  // GATE_HOST_H
