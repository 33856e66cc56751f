// Core operations of the processor that C cannot express, behind the seam.
//
// On the target each is one or a few instructions (hw/target/hw_core.cpp);
// on the host the chip model carries them out for the board whose program
// runs on the calling thread.
#ifndef HW_CORE_H
#define HW_CORE_H

#include <stdint.h>

typedef void (*tHwHandler)(void);

// Calls the code at a Thumb address as a function without arguments.
void HwCallAddress(uint32_t ui32Address);

// Branches to a Thumb address; the current call chain is abandoned.
[[noreturn]] void HwBranchAddress(uint32_t ui32Address);

// Loads the main stack pointer.
void HwSetStackPointer(uint32_t ui32Value);

// Reads the main stack pointer.
uint32_t HwGetStackPointer(void);

// Masks processor interrupts (CPSID I); returns 1 if they were masked before.
uint32_t HwIntMasterDisable(void);

// Unmasks processor interrupts (CPSIE I); returns 1 if they were masked before.
uint32_t HwIntMasterEnable(void);

// Runs the three-cycle delay loop ui32Count times.
void HwDelayLoop(uint32_t ui32Count);

// The function whose code sits at a Thumb address (a ROM table slot, say).
void *HwFunctionAt(uint32_t ui32Address);

// The code address of a handler, as the processor's vector table holds it.
uint32_t HwCodeAddress(tHwHandler pfnHandler);

// The chip address of the 1 KB aligned SRAM area that holds the RAM vector
// table (room for 155 vectors) once a handler is registered at run time.
uint32_t HwRamVectorTable(void);

// Plain memory for reading ui32Length bytes at a chip address (flash, SRAM).
const void *HwMemoryAt(uint32_t ui32Address, uint32_t ui32Length);

#endif  // HW_CORE_H
