// Host form of the start-up module. The work is that of the chip form, done
// on the chip model through the seam: the stored image is copied word by
// word from flash to SRAM, the variables and stack are zero-filled, VTOR is
// written, and control moves by the addresses in vector words, which the
// bench resolves to the host functions bound there.
#include <string.h>

#include "flashgate.h"
#include "gate_host.h"
#include "hw/hw_core.h"
#include "hw/hw_reg.h"
#include "inc/hw_memmap.h"
#include "inc/hw_nvic.h"

extern "C" {
// Bounds of the section holding the boot loader's C++ variables.
extern char __start_gate_vars[] __attribute__((weak));
extern char __stop_gate_vars[] __attribute__((weak));
}

const uint32_t bss_run = GATE_BSS_RUN;
const uint32_t __STACK_TOP = GATE_STACK_TOP;
const uint32_t __stack = GATE_STACK_TOP - GATE_STACK_SIZE;

const uint32_t Vectors[GATE_VECTOR_WORDS] = {
    GATE_STACK_TOP,                         // initial stack pointer
    GATE_CODE_RESETISR,                     // reset
    GATE_CODE_NMISR,                        // NMI
    GATE_CODE_FAULTISR,                     // hard fault
    GATE_RUN(GATE_CODE_INTDEFAULTHANDLER),  // memory management fault
    GATE_RUN(GATE_CODE_INTDEFAULTHANDLER),  // bus fault
    GATE_RUN(GATE_CODE_INTDEFAULTHANDLER),  // usage fault
    0,
    0,
    0,
    0,
    GATE_CODE_UPDATEHANDLER,                // SVCall: the update entry
    GATE_RUN(GATE_CODE_INTDEFAULTHANDLER),  // debug monitor
    0,
    GATE_RUN(GATE_CODE_INTDEFAULTHANDLER),  // PendSV
    GATE_RUN(GATE_CODE_INTDEFAULTHANDLER),  // SysTick
    GATE_RUN(GATE_CODE_INTDEFAULTHANDLER),  // peripheral interrupt 0
};

const tGateCode g_psGateCode[] = {
    {GATE_CODE_RESETISR, "ResetISR", ResetISR},
    {GATE_CODE_ENTERBOOTLOADER, "EnterBootLoader", EnterBootLoader},
    {GATE_CODE_STARTAPPLICATION, "StartApplication", StartApplication},
    {GATE_CODE_UPDATEHANDLER, "UpdateHandler", UpdateHandler},
    {GATE_CODE_NMISR, "NmiSR", NmiSR},
    {GATE_CODE_FAULTISR, "FaultISR", FaultISR},
    {GATE_CODE_INTDEFAULTHANDLER, "IntDefaultHandler", IntDefaultHandler},
    {GATE_CODE_C_INT00, "_c_int00", _c_int00},
    {GATE_CODE_UPDATERCAN, "UpdaterCAN", UpdaterCAN},
    {GATE_CODE_APPUPDATERCAN, "AppUpdaterCAN", AppUpdaterCAN},
};

const uint32_t g_ui32GateCodeCount = sizeof(g_psGateCode) / sizeof(g_psGateCode[0]);

uint32_t GateStoredWord(uint32_t ui32Index) {
  if (ui32Index < GATE_VECTOR_WORDS) {
    return Vectors[ui32Index];
  }
  // No machine code on the host: every word differs, so a copy that is
  // shifted or cut short shows.
  return 0xBF00BF00u ^ (ui32Index * 0x00010001u);
}

// Relocation: copy, zero-fill, point VTOR at the copy. On the chip this
// runs in registers only; here it also clears the variables that the host
// keeps outside the model's SRAM.
static void ProcessorInit(void) {
  uint32_t ui32Source = FLASH_BASE;
  uint32_t ui32Dest = SRAM_BASE;
  do {
    HWREG(ui32Dest) = HWREG(ui32Source);
    ui32Source += 4;
    ui32Dest += 4;
  } while (ui32Dest < bss_run);
  do {
    HWREG(ui32Dest) = 0;
    ui32Dest += 4;
  } while (ui32Dest < __STACK_TOP);
  HWREG(NVIC_VTABLE) = SRAM_BASE;

  if (__start_gate_vars != 0 && __stop_gate_vars != 0) {
    memset(__start_gate_vars, 0, (size_t)(__stop_gate_vars - __start_gate_vars));
  }
}

void ResetISR(void) {
  HWREG(NVIC_CPAC) = HWREG(NVIC_CPAC) | NVIC_CPAC_CP10_CP11_FULL;
  ProcessorInit();
  if (CheckForceUpdate() == 0) {
    StartApplication();
  }
  EnterBootLoader();
}

void _c_int00(void) { HwBranchAddress(GATE_CODE_RESETISR); }

void EnterBootLoader(void) {
  ConfigureCAN();
  HwBranchAddress(GATE_RUN(GATE_CODE_UPDATERCAN));
}

void StartApplication(void) {
  HWREG(NVIC_VTABLE) = APP_START_ADDRESS;
  HwSetStackPointer(HWREG(APP_START_ADDRESS));
  HwBranchAddress(HWREG(APP_START_ADDRESS + 4));
}

void CallApplication(void) { StartApplication(); }

void UpdateHandler(void) {
  ProcessorInit();
  HwSetStackPointer(HWREG(FLASH_BASE));
  HwBranchAddress(GATE_RUN(GATE_CODE_APPUPDATERCAN));
}

// Endless, but in time the bench can stop.
void NmiSR(void) {
  for (;;) {
    HwDelayLoop(0);
  }
}

void FaultISR(void) {
  for (;;) {
    HwDelayLoop(0);
  }
}

void IntDefaultHandler(void) {
  for (;;) {
    HwDelayLoop(0);
  }
}

void Delay(uint32_t ui32Count) { HwDelayLoop(ui32Count); }
