// GPIO port registers of the TM4C123, as offsets from a port's base.
#ifndef HW_GPIO_H
#define HW_GPIO_H

#define GPIO_O_DATA 0x00000000   // data; address bits 9:2 mask the pins accessed
#define GPIO_O_DIR 0x00000400    // direction (1 = output)
#define GPIO_O_IS 0x00000404     // interrupt sense (1 = level)
#define GPIO_O_IBE 0x00000408    // interrupt on both edges
#define GPIO_O_IEV 0x0000040C    // interrupt event (1 = rising edge / high level)
#define GPIO_O_IM 0x00000410     // interrupt mask
#define GPIO_O_RIS 0x00000414    // raw interrupt status
#define GPIO_O_MIS 0x00000418    // masked interrupt status
#define GPIO_O_ICR 0x0000041C    // interrupt clear (write 1)
#define GPIO_O_AFSEL 0x00000420  // alternate function select
#define GPIO_O_DR2R 0x00000500   // 2 mA drive
#define GPIO_O_DR4R 0x00000504   // 4 mA drive
#define GPIO_O_DR8R 0x00000508   // 8 mA drive
#define GPIO_O_ODR 0x0000050C    // open drain
#define GPIO_O_PUR 0x00000510    // weak pull-up
#define GPIO_O_PDR 0x00000514    // weak pull-down
#define GPIO_O_SLR 0x00000518    // slew rate control (with 8 mA drive)
#define GPIO_O_DEN 0x0000051C    // digital enable
#define GPIO_O_LOCK 0x00000520   // commit lock
#define GPIO_O_CR 0x00000524     // commit
#define GPIO_O_AMSEL 0x00000528  // analog mode select
#define GPIO_O_PCTL 0x0000052C   // port control: 4-bit function per pin
#define GPIO_O_ADCCTL 0x00000530
#define GPIO_O_DMACTL 0x00000534
#define GPIO_O_PERIPHID4 0x00000FD0  // identification: PeriphID4-7, PeriphID0-3,
#define GPIO_O_PCELLID3 0x00000FFC   // PCellID0-3, one byte a word

#define GPIO_LOCK_KEY 0x4C4F434B  // unlocks GPIO_O_CR
#define GPIO_LOCK_LOCKED 0x00000001
#define GPIO_LOCK_UNLOCKED 0x00000000

#endif  // HW_GPIO_H
