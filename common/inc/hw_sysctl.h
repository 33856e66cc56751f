// System control registers of the TM4C123 (base 0x400FE000), as absolute
// addresses, with the fields the driver operations use.
#ifndef HW_SYSCTL_H
#define HW_SYSCTL_H

// Device identification, interrupts and clock configuration.
#define SYSCTL_DID0 0x400FE000    // device identification 0
#define SYSCTL_DID1 0x400FE004    // device identification 1
#define SYSCTL_RIS 0x400FE050     // raw interrupt status
#define SYSCTL_IMC 0x400FE054     // interrupt mask control
#define SYSCTL_MISC 0x400FE058    // masked interrupt status and clear
#define SYSCTL_RESC 0x400FE05C    // reset cause
#define SYSCTL_GPIOHBCTL 0x400FE06C  // GPIO ports on the high-performance bus
#define SYSCTL_RCC 0x400FE060     // run-mode clock configuration
#define SYSCTL_RCC2 0x400FE070    // run-mode clock configuration 2
#define SYSCTL_MOSCCTL 0x400FE07C // main oscillator control
#define SYSCTL_PLLFREQ0 0x400FE160 // PLL frequency 0 (MINT, MFRAC)
#define SYSCTL_PLLFREQ1 0x400FE164 // PLL frequency 1 (N, Q)
#define SYSCTL_PLLSTAT 0x400FE168 // PLL status
#define SYSCTL_SRCR0 0x400FE040   // legacy software reset control 0-2
#define SYSCTL_SRCR1 0x400FE044
#define SYSCTL_SRCR2 0x400FE048
#define SYSCTL_SCGC0 0x400FE110   // legacy sleep-mode gating 0-2
#define SYSCTL_SCGC1 0x400FE114
#define SYSCTL_SCGC2 0x400FE118
#define SYSCTL_DCGC0 0x400FE120   // legacy deep-sleep-mode gating 0-2
#define SYSCTL_DCGC1 0x400FE124
#define SYSCTL_DCGC2 0x400FE128
#define SYSCTL_PP_BASE 0x400FE300   // peripheral present, one register a class
#define SYSCTL_SCGC_BASE 0x400FE700 // sleep-mode gating, one register a class
#define SYSCTL_DCGC_BASE 0x400FE800 // deep-sleep-mode gating, one register a class

// Legacy gating registers (the chip mirrors them into the per-class ones).
#define SYSCTL_RCGC0 0x400FE100
#define SYSCTL_RCGC1 0x400FE104
#define SYSCTL_RCGC2 0x400FE108

// Per-class blocks: software reset, run-mode clock gating, peripheral ready.
// A peripheral identifier 0xF000ggbb selects register gg of a block, bit bb.
#define SYSCTL_SR_BASE 0x400FE500
#define SYSCTL_RCGC_BASE 0x400FE600
#define SYSCTL_PR_BASE 0x400FEA00

#define SYSCTL_SRWD 0x400FE500
#define SYSCTL_SRTIMER 0x400FE504
#define SYSCTL_SRGPIO 0x400FE508
#define SYSCTL_SRDMA 0x400FE50C
#define SYSCTL_SRHIB 0x400FE514
#define SYSCTL_SRUART 0x400FE518
#define SYSCTL_SRSSI 0x400FE51C
#define SYSCTL_SRI2C 0x400FE520
#define SYSCTL_SRUSB 0x400FE528
#define SYSCTL_SRCAN 0x400FE534
#define SYSCTL_SRADC 0x400FE538
#define SYSCTL_SRACMP 0x400FE53C
#define SYSCTL_SRPWM 0x400FE540
#define SYSCTL_SRQEI 0x400FE544
#define SYSCTL_SREEPROM 0x400FE558
#define SYSCTL_SRWTIMER 0x400FE55C

#define SYSCTL_RCGCWD 0x400FE600
#define SYSCTL_RCGCTIMER 0x400FE604
#define SYSCTL_RCGCGPIO 0x400FE608
#define SYSCTL_RCGCDMA 0x400FE60C
#define SYSCTL_RCGCHIB 0x400FE614
#define SYSCTL_RCGCUART 0x400FE618
#define SYSCTL_RCGCSSI 0x400FE61C
#define SYSCTL_RCGCI2C 0x400FE620
#define SYSCTL_RCGCUSB 0x400FE628
#define SYSCTL_RCGCCAN 0x400FE634
#define SYSCTL_RCGCADC 0x400FE638
#define SYSCTL_RCGCACMP 0x400FE63C
#define SYSCTL_RCGCPWM 0x400FE640
#define SYSCTL_RCGCQEI 0x400FE644
#define SYSCTL_RCGCEEPROM 0x400FE658
#define SYSCTL_RCGCWTIMER 0x400FE65C

#define SYSCTL_PRWD 0x400FEA00
#define SYSCTL_PRTIMER 0x400FEA04
#define SYSCTL_PRGPIO 0x400FEA08
#define SYSCTL_PRDMA 0x400FEA0C
#define SYSCTL_PRHIB 0x400FEA14
#define SYSCTL_PRUART 0x400FEA18
#define SYSCTL_PRSSI 0x400FEA1C
#define SYSCTL_PRI2C 0x400FEA20
#define SYSCTL_PRUSB 0x400FEA28
#define SYSCTL_PRCAN 0x400FEA34
#define SYSCTL_PRADC 0x400FEA38
#define SYSCTL_PRACMP 0x400FEA3C
#define SYSCTL_PRPWM 0x400FEA40
#define SYSCTL_PRQEI 0x400FEA44
#define SYSCTL_PREEPROM 0x400FEA58
#define SYSCTL_PRWTIMER 0x400FEA5C

// SYSCTL_RIS, SYSCTL_IMC, SYSCTL_MISC
#define SYSCTL_RESC_EXT 0x00000001
#define SYSCTL_RESC_POR 0x00000002
#define SYSCTL_RESC_SW 0x00000010
#define SYSCTL_RIS_BORRIS 0x00000002
#define SYSCTL_RIS_MOFRIS 0x00000008
#define SYSCTL_RIS_PLLLRIS 0x00000040    // PLL lock
#define SYSCTL_RIS_USBPLLLRIS 0x00000080
#define SYSCTL_RIS_MOSCPUPRIS 0x00000100 // main oscillator powered up
#define SYSCTL_MISC_PLLLMIS 0x00000040
#define SYSCTL_MISC_MOSCPUPMIS 0x00000100

// SYSCTL_RCC
#define SYSCTL_RCC_MOSCDIS 0x00000001    // main oscillator disable
#define SYSCTL_RCC_OSCSRC_M 0x00000030   // oscillator source
#define SYSCTL_RCC_OSCSRC_MAIN 0x00000000
#define SYSCTL_RCC_OSCSRC_INT 0x00000010 // precision internal oscillator
#define SYSCTL_RCC_OSCSRC_INT4 0x00000020
#define SYSCTL_RCC_OSCSRC_30 0x00000030  // low-frequency internal oscillator
#define SYSCTL_RCC_XTAL_M 0x000007C0     // crystal value
#define SYSCTL_RCC_XTAL_S 6
#define SYSCTL_RCC_BYPASS 0x00000800     // PLL bypass
#define SYSCTL_RCC_PWRDN 0x00002000      // PLL power down
#define SYSCTL_RCC_PWMDIV_M 0x000E0000
#define SYSCTL_RCC_USEPWMDIV 0x00100000
#define SYSCTL_RCC_USESYSDIV 0x00400000  // use the system clock divider
#define SYSCTL_RCC_SYSDIV_M 0x07800000   // system clock divisor - 1
#define SYSCTL_RCC_SYSDIV_S 23
#define SYSCTL_RCC_ACG 0x08000000

// SYSCTL_RCC2
#define SYSCTL_RCC2_OSCSRC2_M 0x00000070
#define SYSCTL_RCC2_OSCSRC2_MO 0x00000000
#define SYSCTL_RCC2_OSCSRC2_IO 0x00000010
#define SYSCTL_RCC2_OSCSRC2_IO4 0x00000020
#define SYSCTL_RCC2_OSCSRC2_30 0x00000030
#define SYSCTL_RCC2_OSCSRC2_32 0x00000070  // 32.768 kHz hibernation oscillator
#define SYSCTL_RCC2_BYPASS2 0x00000800
#define SYSCTL_RCC2_PWRDN2 0x00002000
#define SYSCTL_RCC2_USBPWRDN 0x00004000
#define SYSCTL_RCC2_SYSDIV2LSB 0x00400000  // low bit of the divisor with DIV400
#define SYSCTL_RCC2_SYSDIV2_M 0x1F800000
#define SYSCTL_RCC2_SYSDIV2_S 23
#define SYSCTL_RCC2_DIV400 0x40000000      // divide the 400 MHz PLL output directly
#define SYSCTL_RCC2_USERCC2 0x80000000     // RCC2 overrides RCC

// SYSCTL_PLLSTAT
#define SYSCTL_PLLSTAT_LOCK 0x00000001

#endif  // HW_SYSCTL_H
