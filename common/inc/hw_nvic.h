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
#define NVIC_INT_TYPE 0xE000E004 // interrupt controller type
#define NVIC_ACTLR 0xE000E008    // auxiliary control
#define NVIC_ST_CTRL 0xE000E010  // SysTick control and status
#define NVIC_ST_RELOAD 0xE000E014
#define NVIC_ST_CURRENT 0xE000E018
#define NVIC_ST_CAL 0xE000E01C   // SysTick calibration value
#define NVIC_PRI0 0xE000E400     // interrupt 0-3 priority (one byte each up to NVIC_PRI34)
#define NVIC_CPUID 0xE000ED00    // processor identification
#define NVIC_INT_CTRL 0xE000ED04 // interrupt control and state
#define NVIC_VTABLE 0xE000ED08   // vector table offset
#define NVIC_APINT 0xE000ED0C    // application interrupt and reset control
#define NVIC_SYS_CTRL 0xE000ED10 // system control
#define NVIC_CFG_CTRL 0xE000ED14 // configuration and control
#define NVIC_SYS_PRI1 0xE000ED18
#define NVIC_SYS_PRI2 0xE000ED1C
#define NVIC_SYS_PRI3 0xE000ED20
#define NVIC_SYS_HND_CTRL 0xE000ED24
#define NVIC_FAULT_STAT 0xE000ED28  // configurable fault status (MMFSR, BFSR, UFSR)
#define NVIC_HFAULT_STAT 0xE000ED2C // hard fault status
#define NVIC_MM_ADDR 0xE000ED34     // memory management fault address
#define NVIC_FAULT_ADDR 0xE000ED38  // bus fault address
#define NVIC_CPAC 0xE000ED88     // coprocessor access control
#define NVIC_FPCC 0xE000EF34     // floating-point context control
#define NVIC_FPCA 0xE000EF38     // floating-point context address
#define NVIC_FPDSC 0xE000EF3C    // floating-point default status control
#define NVIC_SW_TRIG 0xE000EF00  // software trigger interrupt

#define NVIC_APINT_VECTKEY 0x05FA0000   // key for writes to NVIC_APINT
#define NVIC_APINT_VECTKEY_M 0xFFFF0000
#define NVIC_APINT_SYSRESETREQ 0x00000004
#define NVIC_APINT_PRIGROUP_S 8
#define NVIC_ST_CTRL_COUNT 0x00010000
#define NVIC_ST_CTRL_CLK_SRC 0x00000004
#define NVIC_ST_CTRL_INTEN 0x00000002
#define NVIC_ST_CTRL_ENABLE 0x00000001
#define NVIC_INT_CTRL_NMI_SET 0x80000000
#define NVIC_INT_CTRL_PEND_SV 0x10000000
#define NVIC_INT_CTRL_UNPEND_SV 0x08000000
#define NVIC_INT_CTRL_PENDSTSET 0x04000000
#define NVIC_INT_CTRL_PENDSTCLR 0x02000000
#define NVIC_INT_CTRL_ISR_PEND 0x00400000
#define NVIC_INT_CTRL_VEC_PEN_S 12
#define NVIC_INT_CTRL_RET_BASE 0x00000800
#define NVIC_INT_CTRL_VEC_ACT_M 0x000001FF
#define NVIC_SYS_HND_CTRL_PNDSV 0x00000400   // PendSV active
#define NVIC_SYS_HND_CTRL_USAGE 0x00040000   // UsageFault enable
#define NVIC_SYS_HND_CTRL_BUS 0x00020000     // BusFault enable
#define NVIC_SYS_HND_CTRL_MEM 0x00010000     // MemManage enable
#define NVIC_CPAC_CP10_CP11_FULL 0x00F00000
#define NVIC_SW_TRIG_INTID_M 0x000000FF

#endif  // HW_NVIC_H
