// The ROM image for the chip model's instruction-level board: at each listed
// slot's code address (0x01004000 + (table * 64 + slot) * 4) a 4-byte b.w to
// the project's own driver operation, every other slot an undefined
// instruction, and the driver code itself after the 40 sub-tables' veneers
// (from 0x01006800, where target/rom.ld puts it).
#include <stdint.h>

#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/rom_slots.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"

// The serial boot loader slot. The board stops when execution reaches the
// slot's code address, so this runs only on a board that does not: it parks
// the processor there, as the loader never returns to its caller.
extern "C" __attribute__((naked, noreturn, used)) void RomSerialLoader(void) {
  __asm volatile("1: b 1b");
}

// The veneers go to their own section, one b.w each at its slot's offset.
// The assembler refuses to move .org backwards, so a list out of order fails
// the build instead of misplacing a slot.
__attribute__((used)) static void RomVeneers(void) {
#define ROM_VENEER(table, slot, name, function)          \
  __asm volatile(                                        \
      ".pushsection .rom_veneers,\"ax\",%%progbits\n\t" \
      ".org %c0, 0xde\n\t"                               \
      "b.w %c1\n\t"                                      \
      ".popsection"                                      \
      :                                                  \
      : "i"(((table) * ROM_SLOTS_PER_TABLE + (slot)) * 4), "X"(function));
  ROM_SLOT_LIST(ROM_VENEER)
#undef ROM_VENEER
  // The rest of the area, up to the driver code.
  __asm volatile(".pushsection .rom_veneers,\"ax\",%%progbits\n\t"
                 ".org %c0, 0xde\n\t"
                 ".popsection"
                 :
                 : "i"(ROM_TABLES * ROM_SLOTS_PER_TABLE * 4));
}
