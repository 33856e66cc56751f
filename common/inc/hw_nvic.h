// Cortex-M4 system control space: interrupt controller and system control
// block registers, as absolute addresses.
#ifndef HW_NVIC_H
#define HW_NVIC_H

#define NVIC_EN0 0xE000E100      // interrupt 0-31 set enable
#define NVIC_EN1 0xE000E104      // interrupt 32-63 set enable
#define NVIC_EN2 0xE000E108      // interrupt 64-95 set enable
#define NVIC_EN3 0xE000E10C      // interrupt 96-127 set enable
#define NVIC_EN4 0xE000E110      // interrupt 128-138 set enable
#define NVIC_DIS0 0xE000E180     // interrupt 0-31 clear enable
#define NVIC_DIS1 0xE000E184     // interrupt 32-63 clear enable
#define NVIC_DIS2 0xE000E188
#define NVIC_DIS3 0xE000E18C
#define NVIC_DIS4 0xE000E190
#define NVIC_PEND0 0xE000E200    // interrupt 0-31 set pending
#define NVIC_PEND1 0xE000E204
#define NVIC_PEND2 0xE000E208
#define NVIC_PEND3 0xE000E20C
#define NVIC_PEND4 0xE000E210
#define NVIC_UNPEND0 0xE000E280  // interrupt 0-31 clear pending
#define NVIC_UNPEND1 0xE000E284
#define NVIC_UNPEND2 0xE000E288
#define NVIC_UNPEND3 0xE000E28C
#define NVIC_UNPEND4 0xE000E290
#define NVIC_ACTIVE0 0xE000E300  // interrupt 0-31 active
#define NVIC_ACTIVE1 0xE000E304
#define NVIC_PRI0 0xE000E400     // interrupt 0-3 priority (one byte each up to NVIC_PRI34)
#define NVIC_INT_CTRL 0xE000ED04 // interrupt control and state
#define NVIC_VTABLE 0xE000ED08   // vector table offset
#define NVIC_APINT 0xE000ED0C    // application interrupt and reset control
#define NVIC_SYS_CTRL 0xE000ED10 // system control
#define NVIC_CFG_CTRL 0xE000ED14 // configuration and control
#define NVIC_SYS_PRI1 0xE000ED18
#define NVIC_SYS_PRI2 0xE000ED1C
#define NVIC_SYS_PRI3 0xE000ED20
#define NVIC_SYS_HND_CTRL 0xE000ED24
#define NVIC_CPAC 0xE000ED88     // coprocessor access control
#define NVIC_SW_TRIG 0xE000EF00  // software trigger interrupt

#define NVIC_APINT_VECTKEY 0x05FA0000   // key for writes to NVIC_APINT
#define NVIC_APINT_VECTKEY_M 0xFFFF0000
#define NVIC_APINT_SYSRESETREQ 0x00000004
#define NVIC_CPAC_CP10_CP11_FULL 0x00F00000
#define NVIC_SW_TRIG_INTID_M 0x000000FF

#endif  // HW_NVIC_H
