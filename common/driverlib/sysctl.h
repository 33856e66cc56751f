// System control: the processor clock, run-mode clock gating of the
// peripherals and the busy delay.
#ifndef DRIVERLIB_SYSCTL_H
#define DRIVERLIB_SYSCTL_H

#include <stdbool.h>
#include <stdint.h>

// Peripheral identifiers 0xF000ggbb: register gg of the gating, ready and
// reset blocks, bit bb.
#define SYSCTL_PERIPH_WDOG0 0xF0000000
#define SYSCTL_PERIPH_WDOG1 0xF0000001
#define SYSCTL_PERIPH_TIMER0 0xF0000400
#define SYSCTL_PERIPH_TIMER1 0xF0000401
#define SYSCTL_PERIPH_TIMER2 0xF0000402
#define SYSCTL_PERIPH_TIMER3 0xF0000403
#define SYSCTL_PERIPH_TIMER4 0xF0000404
#define SYSCTL_PERIPH_TIMER5 0xF0000405
#define SYSCTL_PERIPH_GPIOA 0xF0000800
#define SYSCTL_PERIPH_GPIOB 0xF0000801
#define SYSCTL_PERIPH_GPIOC 0xF0000802
#define SYSCTL_PERIPH_GPIOD 0xF0000803
#define SYSCTL_PERIPH_GPIOE 0xF0000804
#define SYSCTL_PERIPH_GPIOF 0xF0000805
#define SYSCTL_PERIPH_UDMA 0xF0000C00
#define SYSCTL_PERIPH_HIBERNATE 0xF0001400
#define SYSCTL_PERIPH_UART0 0xF0001800
#define SYSCTL_PERIPH_UART1 0xF0001801
#define SYSCTL_PERIPH_UART2 0xF0001802
#define SYSCTL_PERIPH_UART3 0xF0001803
#define SYSCTL_PERIPH_UART4 0xF0001804
#define SYSCTL_PERIPH_UART5 0xF0001805
#define SYSCTL_PERIPH_UART6 0xF0001806
#define SYSCTL_PERIPH_UART7 0xF0001807
#define SYSCTL_PERIPH_SSI0 0xF0001C00
#define SYSCTL_PERIPH_SSI1 0xF0001C01
#define SYSCTL_PERIPH_I2C0 0xF0002000
#define SYSCTL_PERIPH_I2C1 0xF0002001
#define SYSCTL_PERIPH_USB0 0xF0002800
#define SYSCTL_PERIPH_CAN0 0xF0003400
#define SYSCTL_PERIPH_CAN1 0xF0003401
#define SYSCTL_PERIPH_ADC0 0xF0003800
#define SYSCTL_PERIPH_ADC1 0xF0003801
#define SYSCTL_PERIPH_COMP0 0xF0003C00
#define SYSCTL_PERIPH_PWM0 0xF0004000
#define SYSCTL_PERIPH_PWM1 0xF0004001
#define SYSCTL_PERIPH_QEI0 0xF0004400
#define SYSCTL_PERIPH_QEI1 0xF0004401
#define SYSCTL_PERIPH_EEPROM0 0xF0005800
#define SYSCTL_PERIPH_WTIMER0 0xF0005C00

// Clock configuration words for SysCtlClockSet: one system divider, one
// clock use, one oscillator and one crystal value, or-ed together.
//
// Divider: whole divisors in the RCC form (SYSDIV and USESYSDIV), the
// half-step ones in the RCC2 form that divides the 400 MHz PLL output.
#define SYSCTL_SYSDIV_1 0x07800000  // undivided
#define SYSCTL_SYSDIV_2 0x00C00000
#define SYSCTL_SYSDIV_3 0x01400000
#define SYSCTL_SYSDIV_4 0x01C00000
#define SYSCTL_SYSDIV_5 0x02400000
#define SYSCTL_SYSDIV_6 0x02C00000
#define SYSCTL_SYSDIV_7 0x03400000
#define SYSCTL_SYSDIV_8 0x03C00000
#define SYSCTL_SYSDIV_9 0x04400000
#define SYSCTL_SYSDIV_10 0x04C00000
#define SYSCTL_SYSDIV_11 0x05400000
#define SYSCTL_SYSDIV_12 0x05C00000
#define SYSCTL_SYSDIV_13 0x06400000
#define SYSCTL_SYSDIV_14 0x06C00000
#define SYSCTL_SYSDIV_15 0x07400000
#define SYSCTL_SYSDIV_16 0x07C00000
#define SYSCTL_SYSDIV_2_5 0xC1000000  // 400 MHz / 5 = 80 MHz
#define SYSCTL_SYSDIV_3_5 0xC1800000  // 400 MHz / 7
#define SYSCTL_SYSDIV_4_5 0xC2000000  // 400 MHz / 9

// Clock use: the PLL, or the oscillator directly (PLL bypassed and off).
#define SYSCTL_USE_PLL 0x00000000
#define SYSCTL_USE_OSC 0x00003800

// Oscillator.
#define SYSCTL_OSC_MAIN 0x00000000   // crystal on the main oscillator
#define SYSCTL_OSC_INT 0x00000010    // precision internal oscillator, 16 MHz
#define SYSCTL_OSC_INT4 0x00000020   // precision internal oscillator / 4
#define SYSCTL_OSC_INT30 0x00000030  // low-frequency internal oscillator, 30 kHz
#define SYSCTL_MAIN_OSC_DIS 0x00000001  // leave the main oscillator off

// Crystal on the main oscillator: the RCC.XTAL field (bits 10:6), values
// 0x06 to 0x1A, one for each frequency of g_pui32SysCtlXtalHz.
#define SYSCTL_XTAL_FIRST 0x06u
#define SYSCTL_XTAL_SHIFT 6
inline constexpr uint32_t g_pui32SysCtlXtalHz[] = {
    4000000,  4096000,  4915200,  5000000,  5120000,  6000000,  6144000,
    7372800,  8000000,  8192000,  10000000, 12000000, 12288000, 13560000,
    14318180, 16000000, 16384000, 18000000, 20000000, 24000000, 25000000,
};
#define SYSCTL_XTAL_COUNT (sizeof(g_pui32SysCtlXtalHz) / sizeof(g_pui32SysCtlXtalHz[0]))

// The configuration bits (SYSCTL_XTAL_...) for a crystal of ui32Hz, or 0
// when RCC.XTAL names no such crystal.
constexpr uint32_t SysCtlXtalConfig(uint32_t ui32Hz) {
  for (uint32_t ui32Idx = 0; ui32Idx < SYSCTL_XTAL_COUNT; ui32Idx++) {
    if (g_pui32SysCtlXtalHz[ui32Idx] == ui32Hz) {
      return (SYSCTL_XTAL_FIRST + ui32Idx) << SYSCTL_XTAL_SHIFT;
    }
  }
  return 0;
}

#define SYSCTL_XTAL_4MHZ 0x00000180
#define SYSCTL_XTAL_4_09MHZ 0x000001C0
#define SYSCTL_XTAL_4_91MHZ 0x00000200
#define SYSCTL_XTAL_5MHZ 0x00000240
#define SYSCTL_XTAL_5_12MHZ 0x00000280
#define SYSCTL_XTAL_6MHZ 0x000002C0
#define SYSCTL_XTAL_6_14MHZ 0x00000300
#define SYSCTL_XTAL_7_37MHZ 0x00000340
#define SYSCTL_XTAL_8MHZ 0x00000380
#define SYSCTL_XTAL_8_19MHZ 0x000003C0
#define SYSCTL_XTAL_10MHZ 0x00000400
#define SYSCTL_XTAL_12MHZ 0x00000440
#define SYSCTL_XTAL_12_2MHZ 0x00000480
#define SYSCTL_XTAL_13_5MHZ 0x000004C0
#define SYSCTL_XTAL_14_3MHZ 0x00000500
#define SYSCTL_XTAL_16MHZ 0x00000540
#define SYSCTL_XTAL_16_3MHZ 0x00000580
#define SYSCTL_XTAL_18MHZ 0x000005C0
#define SYSCTL_XTAL_20MHZ 0x00000600
#define SYSCTL_XTAL_24MHZ 0x00000640
#define SYSCTL_XTAL_25MHZ 0x00000680

void SysCtlClockSet(uint32_t ui32Config);
uint32_t SysCtlClockGet(void);

void SysCtlPeripheralEnable(uint32_t ui32Peripheral);
void SysCtlPeripheralDisable(uint32_t ui32Peripheral);
void SysCtlPeripheralReset(uint32_t ui32Peripheral);
bool SysCtlPeripheralReady(uint32_t ui32Peripheral);

// Busy wait of ui32Count passes of a three-cycle loop.
void SysCtlDelay(uint32_t ui32Count);

#endif  // DRIVERLIB_SYSCTL_H
