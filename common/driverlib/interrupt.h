// The interrupt controller: enabling, pending and handler registration by
// vector number, and the processor's interrupt mask.
#ifndef DRIVERLIB_INTERRUPT_H
#define DRIVERLIB_INTERRUPT_H

#include <stdbool.h>
#include <stdint.h>

// System exceptions, by vector number.
#define FAULT_NMI 2
#define FAULT_HARD 3
#define FAULT_MPU 4
#define FAULT_BUS 5
#define FAULT_USAGE 6
#define FAULT_SVCALL 11
#define FAULT_DEBUG 12
#define FAULT_PENDSV 14
#define FAULT_SYSTICK 15

// Peripheral interrupts, by vector number (interrupt number + 16).
#define INT_GPIOA 16
#define INT_GPIOB 17
#define INT_GPIOC 18
#define INT_GPIOD 19
#define INT_GPIOE 20
#define INT_UART0 21
#define INT_UART1 22
#define INT_SSI0 23
#define INT_I2C0 24
#define INT_WATCHDOG 34
#define INT_TIMER0A 35
#define INT_TIMER0B 36
#define INT_SYSCTL 44
#define INT_FLASH 45
#define INT_GPIOF 46
#define INT_UART2 49
#define INT_CAN0 55
#define INT_CAN1 56

// Vectors in the table: 16 system slots and 139 interrupts.
#define NUM_INTERRUPTS 155

void IntEnable(uint32_t ui32Interrupt);
void IntDisable(uint32_t ui32Interrupt);
void IntPendSet(uint32_t ui32Interrupt);
void IntPendClear(uint32_t ui32Interrupt);

// Both return true if interrupts were masked before the call.
bool IntMasterEnable(void);
bool IntMasterDisable(void);

// Puts a handler into the vector table in SRAM (copying the present table
// there, and pointing VTOR at it, the first time).
void IntRegister(uint32_t ui32Interrupt, void (*pfnHandler)(void));
void IntUnregister(uint32_t ui32Interrupt);

#endif  // DRIVERLIB_INTERRUPT_H
