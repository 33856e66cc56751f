/*
 * Translates an address into the name of the peripheral block that covers it. A constant table
 * lists each block's start, size and name. One linear search walks it from the lowest address up,
 * returning at the first block that holds the address and giving up once the blocks lie above it.
 * The search relies on the table's order, so a new entry must go in at its sorted place and must
 * not overlap its neighbours.
 */
#include "block_map.h"

#include <iterator>

namespace bench {

namespace {
// One row of the map, covering addresses from base up to but not including base + size.
struct Block {
  std::uint32_t base;
  std::uint32_t size;
  // A string literal, so the pointer blockAt() hands out stays valid for the whole run and is not
  // the caller's to free.
  const char* name;
};

// In address order; from the datasheet's memory map.
constexpr Block kBlocks[] = {
    {0x40000000, 0x1000, "WDT0 (watchdog timer 0)"},
    {0x40001000, 0x1000, "WDT1 (watchdog timer 1)"},
    {0x40004000, 0x1000, "GPIO port A"},
    {0x40005000, 0x1000, "GPIO port B"},
    {0x40006000, 0x1000, "GPIO port C"},
    {0x40007000, 0x1000, "GPIO port D"},
    {0x40008000, 0x1000, "SSI0 (synchronous serial interface 0)"},
    {0x40009000, 0x1000, "SSI1 (synchronous serial interface 1)"},
    {0x4000A000, 0x1000, "SSI2 (synchronous serial interface 2)"},
    {0x4000B000, 0x1000, "SSI3 (synchronous serial interface 3)"},
    {0x4000C000, 0x1000, "UART0"},
    {0x4000D000, 0x1000, "UART1"},
    {0x4000E000, 0x1000, "UART2"},
    {0x4000F000, 0x1000, "UART3"},
    {0x40010000, 0x1000, "UART4"},
    {0x40011000, 0x1000, "UART5"},
    {0x40012000, 0x1000, "UART6"},
    {0x40013000, 0x1000, "UART7"},
    {0x40020000, 0x1000, "I2C0"},
    {0x40021000, 0x1000, "I2C1"},
    {0x40022000, 0x1000, "I2C2"},
    {0x40023000, 0x1000, "I2C3"},
    {0x40024000, 0x1000, "GPIO port E"},
    {0x40025000, 0x1000, "GPIO port F"},
    {0x40028000, 0x1000, "PWM0 (PWM module 0)"},
    {0x40029000, 0x1000, "PWM1 (PWM module 1)"},
    {0x4002C000, 0x1000, "QEI0 (quadrature encoder interface 0)"},
    {0x4002D000, 0x1000, "QEI1 (quadrature encoder interface 1)"},
    {0x40030000, 0x1000, "TIMER0 (16/32-bit timer 0)"},
    {0x40031000, 0x1000, "TIMER1 (16/32-bit timer 1)"},
    {0x40032000, 0x1000, "TIMER2 (16/32-bit timer 2)"},
    {0x40033000, 0x1000, "TIMER3 (16/32-bit timer 3)"},
    {0x40034000, 0x1000, "TIMER4 (16/32-bit timer 4)"},
    {0x40035000, 0x1000, "TIMER5 (16/32-bit timer 5)"},
    {0x40036000, 0x1000, "WTIMER0 (32/64-bit timer 0)"},
    {0x40037000, 0x1000, "WTIMER1 (32/64-bit timer 1)"},
    {0x40038000, 0x1000, "ADC0 (analog-to-digital converter 0)"},
    {0x40039000, 0x1000, "ADC1 (analog-to-digital converter 1)"},
    {0x4003C000, 0x1000, "COMP (analog comparators)"},
    {0x40040000, 0x1000, "CAN0"},
    {0x40041000, 0x1000, "CAN1"},
    {0x4004C000, 0x1000, "WTIMER2 (32/64-bit timer 2)"},
    {0x4004D000, 0x1000, "WTIMER3 (32/64-bit timer 3)"},
    {0x4004E000, 0x1000, "WTIMER4 (32/64-bit timer 4)"},
    {0x4004F000, 0x1000, "WTIMER5 (32/64-bit timer 5)"},
    {0x40050000, 0x1000, "USB0"},
    {0x40058000, 0x1000, "GPIO port A (high-performance bus)"},
    {0x40059000, 0x1000, "GPIO port B (high-performance bus)"},
    {0x4005A000, 0x1000, "GPIO port C (high-performance bus)"},
    {0x4005B000, 0x1000, "GPIO port D (high-performance bus)"},
    {0x4005C000, 0x1000, "GPIO port E (high-performance bus)"},
    {0x4005D000, 0x1000, "GPIO port F (high-performance bus)"},
    {0x400AF000, 0x1000, "EEPROM"},
    {0x400F9000, 0x1000, "SYSEXC (system exception module)"},
    {0x400FC000, 0x1000, "HIB (hibernation module)"},
    {0x400FD000, 0x1000, "FLASH (flash memory controller)"},
    {0x400FE000, 0x1000, "SYSCTL"},
    {0x400FF000, 0x1000, "UDMA (micro DMA controller)"},
    {0xE0000000, 0x1000, "ITM (instrumentation trace macrocell)"},
    {0xE0001000, 0x1000, "DWT (data watchpoint and trace)"},
    {0xE0002000, 0x1000, "FPB (flash patch and breakpoint)"},
    {0xE000E000, 0x1000, "SCS (system control space)"},
    {0xE0040000, 0x1000, "TPIU (trace port interface unit)"},
    {0xE0041000, 0x1000, "ETM (embedded trace macrocell)"},
};
}  // namespace

// Any address inside a block gives that block's name, not just its first one: 0x40000FFF is still
// WDT0.
const char* blockAt(std::uint32_t address) {
  for (const Block& b : kBlocks) {
    // One unsigned comparison checks both ends. Below the base the subtraction wraps to a huge
    // value: 0x40002000 against GPIO port A gives 0xFFFFE000, which is not below 0x1000.
    if (address - b.base < b.size) return b.name;
    // With the table in address order, no later block can hold the address. 0x40002000 passes WDT0
    // and WDT1 and stops here at GPIO port A.
    if (address < b.base) break;
  }
  // Reached from a gap between blocks, from below the first one or from past the last.
  return nullptr;
}

}  // namespace bench
