// Chip form: the boot loader's variables are ordinary .bss, which lies in
// the range that ProcessorInit zero-fills up to __STACK_TOP.
#ifndef GATE_FORM_H
#define GATE_FORM_H

#define GATE_VARIABLE

#endif  // GATE_FORM_H
