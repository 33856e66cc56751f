// Pin-function words for GPIOPinConfigure: port index in bits 23:16
// (A = 0 .. F = 5), the pin's bit position in GPIO_O_PCTL in bits 15:8
// (4 x pin) and the function number in bits 3:0.
#ifndef DRIVERLIB_PIN_MAP_H
#define DRIVERLIB_PIN_MAP_H

#define GPIO_PA0_U0RX 0x00000001
#define GPIO_PA0_CAN1RX 0x00000008
#define GPIO_PA1_U0TX 0x00000401
#define GPIO_PA1_CAN1TX 0x00000408

#define GPIO_PB0_U1RX 0x00010001
#define GPIO_PB1_U1TX 0x00010401
#define GPIO_PB4_CAN0RX 0x00011008
#define GPIO_PB5_CAN0TX 0x00011408

#define GPIO_PC4_U1RX 0x00021002
#define GPIO_PC5_U1TX 0x00021402

#define GPIO_PE4_CAN0RX 0x00041008
#define GPIO_PE5_CAN0TX 0x00041408

#define GPIO_PF0_CAN0RX 0x00050003
#define GPIO_PF3_CAN0TX 0x00050C03

#endif  // DRIVERLIB_PIN_MAP_H
