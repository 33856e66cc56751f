// Interrupt controller operations on the NVIC and system control block.
#include "driverlib/interrupt.h"

#include "hw/hw_core.h"
#include "hw/hw_reg.h"
#include "inc/hw_nvic.h"

// System handler enables and SysTick, beyond what hw_nvic.h names.
#define NVIC_ST_CTRL 0xE000E010
#define NVIC_ST_CTRL_INTEN 0x00000002
#define NVIC_SYS_HND_CTRL_MEM 0x00010000
#define NVIC_SYS_HND_CTRL_BUS 0x00020000
#define NVIC_SYS_HND_CTRL_USAGE 0x00040000
#define NVIC_INT_CTRL_NMI_SET 0x80000000
#define NVIC_INT_CTRL_PEND_SV 0x10000000
#define NVIC_INT_CTRL_UNPEND_SV 0x08000000
#define NVIC_INT_CTRL_PENDSTSET 0x04000000
#define NVIC_INT_CTRL_PENDSTCLR 0x02000000

// The register of a 32-interrupt bank and the interrupt's bit in it, for a
// peripheral vector; false for a system vector or one beyond the table.
static bool BankBit(uint32_t ui32Interrupt, uint32_t ui32Bank0, uint32_t *pui32Address,
                    uint32_t *pui32Bit) {
  if (ui32Interrupt < 16 || ui32Interrupt >= NUM_INTERRUPTS) {
    return false;
  }
  const uint32_t ui32Irq = ui32Interrupt - 16;
  *pui32Address = ui32Bank0 + 4 * (ui32Irq / 32);
  *pui32Bit = 1u << (ui32Irq % 32);
  return true;
}

static uint32_t SystemHandlerBit(uint32_t ui32Interrupt) {
  switch (ui32Interrupt) {
    case FAULT_MPU:
      return NVIC_SYS_HND_CTRL_MEM;
    case FAULT_BUS:
      return NVIC_SYS_HND_CTRL_BUS;
    case FAULT_USAGE:
      return NVIC_SYS_HND_CTRL_USAGE;
    default:
      return 0;
  }
}

void IntEnable(uint32_t ui32Interrupt) {
  uint32_t ui32Address, ui32Bit;
  if (BankBit(ui32Interrupt, NVIC_EN0, &ui32Address, &ui32Bit)) {
    // Set-enable registers ignore zero bits: no read-modify-write.
    HWREG(ui32Address) = ui32Bit;
  } else if (SystemHandlerBit(ui32Interrupt)) {
    HWREG(NVIC_SYS_HND_CTRL) |= SystemHandlerBit(ui32Interrupt);
  } else if (ui32Interrupt == FAULT_SYSTICK) {
    HWREG(NVIC_ST_CTRL) |= NVIC_ST_CTRL_INTEN;
  }
}

void IntDisable(uint32_t ui32Interrupt) {
  uint32_t ui32Address, ui32Bit;
  if (BankBit(ui32Interrupt, NVIC_DIS0, &ui32Address, &ui32Bit)) {
    HWREG(ui32Address) = ui32Bit;
  } else if (SystemHandlerBit(ui32Interrupt)) {
    HWREG(NVIC_SYS_HND_CTRL) &= ~SystemHandlerBit(ui32Interrupt);
  } else if (ui32Interrupt == FAULT_SYSTICK) {
    HWREG(NVIC_ST_CTRL) &= ~static_cast<uint32_t>(NVIC_ST_CTRL_INTEN);
  }
}

void IntPendSet(uint32_t ui32Interrupt) {
  uint32_t ui32Address, ui32Bit;
  if (BankBit(ui32Interrupt, NVIC_PEND0, &ui32Address, &ui32Bit)) {
    HWREG(ui32Address) = ui32Bit;
  } else if (ui32Interrupt == FAULT_NMI) {
    HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_NMI_SET;
  } else if (ui32Interrupt == FAULT_PENDSV) {
    HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_PEND_SV;
  } else if (ui32Interrupt == FAULT_SYSTICK) {
    HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_PENDSTSET;
  }
}

void IntPendClear(uint32_t ui32Interrupt) {
  uint32_t ui32Address, ui32Bit;
  if (BankBit(ui32Interrupt, NVIC_UNPEND0, &ui32Address, &ui32Bit)) {
    HWREG(ui32Address) = ui32Bit;
  } else if (ui32Interrupt == FAULT_PENDSV) {
    HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_UNPEND_SV;
  } else if (ui32Interrupt == FAULT_SYSTICK) {
    HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_PENDSTCLR;
  }
}

bool IntMasterEnable(void) { return HwIntMasterEnable() != 0; }

bool IntMasterDisable(void) { return HwIntMasterDisable() != 0; }

// What an unregistered vector runs: the processor stays here, as it would
// on an interrupt nobody expected.
static void IntDefaultHandler(void) {
  for (;;) {
    HwDelayLoop(1);
  }
}

// Makes sure VTOR points at the SRAM copy of the vector table.
static uint32_t RamVectorTable(void) {
  const uint32_t ui32Ram = HwRamVectorTable();
  const uint32_t ui32Current = HWREG(NVIC_VTABLE);
  if (ui32Current != ui32Ram) {
    for (uint32_t ui32Idx = 0; ui32Idx < NUM_INTERRUPTS; ui32Idx++) {
      HWREG(ui32Ram + 4 * ui32Idx) = static_cast<uint32_t>(HWREG(ui32Current + 4 * ui32Idx));
    }
    HWREG(NVIC_VTABLE) = ui32Ram;
  }
  return ui32Ram;
}

void IntRegister(uint32_t ui32Interrupt, void (*pfnHandler)(void)) {
  if (ui32Interrupt >= NUM_INTERRUPTS || pfnHandler == 0) {
    return;
  }
  const uint32_t ui32Table = RamVectorTable();
  HWREG(ui32Table + 4 * ui32Interrupt) = HwCodeAddress(pfnHandler);
}

void IntUnregister(uint32_t ui32Interrupt) {
  if (ui32Interrupt >= NUM_INTERRUPTS) {
    return;
  }
  const uint32_t ui32Table = RamVectorTable();
  HWREG(ui32Table + 4 * ui32Interrupt) = HwCodeAddress(IntDefaultHandler);
}
