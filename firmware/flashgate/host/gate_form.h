// Host form: the boot loader's variables are C++ globals outside the chip
// model's SRAM, so they are gathered in one section that ProcessorInit
// clears on every entry, as the zero-fill up to __STACK_TOP does on the chip.
#ifndef GATE_FORM_H
#define GATE_FORM_H

#define GATE_VARIABLE __attribute__((section("gate_vars")))

#endif  // GATE_FORM_H
