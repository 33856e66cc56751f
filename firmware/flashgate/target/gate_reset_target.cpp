// Chip form of the start-up module, in Thumb-2 assembly: the relocation
// must not touch the stack (on the hand-over path the stack it would use
// is the application's, inside the range being overwritten), and the code
// before it runs from the stored copy in flash while it is linked for SRAM,
// so it uses only PC-relative branches and literal constants.
//
// The boot loader is linked to run at 0x20000000 and stored at 0: a stored
// address is a run address less 0x20000000.

extern "C" {

__asm__(
    "  .syntax unified\n"
    "  .thumb\n"

    // The vector table: stored addresses for the entries used before the
    // copy exists or from outside; run addresses for the rest.
    "  .section .vectors, \"a\", %progbits\n"
    "  .global Vectors\n"
    "  .type Vectors, %object\n"
    "  .align 2\n"
    "Vectors:\n"
    "  .word __STACK_TOP\n"                    // 0  initial stack pointer
    "  .word ResetISR - 0x20000000\n"          // 1  reset
    "  .word NmiSR - 0x20000000\n"             // 2  NMI
    "  .word FaultISR - 0x20000000\n"          // 3  hard fault
    "  .word IntDefaultHandler\n"              // 4  memory management fault
    "  .word IntDefaultHandler\n"              // 5  bus fault
    "  .word IntDefaultHandler\n"              // 6  usage fault
    "  .word 0, 0, 0, 0\n"                     // 7-10 reserved
    "  .word UpdateHandler - 0x20000000\n"     // 11 SVCall: the update entry
    "  .word IntDefaultHandler\n"              // 12 debug monitor
    "  .word 0\n"                              // 13 reserved
    "  .word IntDefaultHandler\n"              // 14 PendSV
    "  .word IntDefaultHandler\n"              // 15 SysTick
    "  .word IntDefaultHandler\n"              // 16 peripheral interrupt 0
    "  .size Vectors, . - Vectors\n"

    "  .section .text.gate_reset, \"ax\", %progbits\n"
    "  .align 2\n"

    // Reset: FPU access, relocation, then the application or the updater.
    // Nothing is pushed before ProcessorInit has returned into SRAM.
    "  .global ResetISR\n"
    "  .thumb_func\n"
    "  .type ResetISR, %function\n"
    "ResetISR:\n"
    "  ldr r0, =0xE000ED88\n"                  // CPACR
    "  ldr r1, [r0]\n"
    "  orr r1, r1, #0x00F00000\n"              // full access to CP10, CP11
    "  str r1, [r0]\n"
    "  bl ProcessorInit\n"
    "  bl CheckForceUpdate\n"
    "  cmp r0, #0\n"
    "  bne EnterBootLoader\n"
    "  b StartApplication\n"

    "  .global EnterBootLoader\n"
    "  .thumb_func\n"
    "  .type EnterBootLoader, %function\n"
    "EnterBootLoader:\n"
    "  bl ConfigureCAN\n"
    "  b UpdaterCAN\n"                         // no return address for it

    "  .global _c_int00\n"
    "  .thumb_func\n"
    "  .type _c_int00, %function\n"
    "_c_int00:\n"
    "  b ResetISR\n"

    // Copies flash 0.. to SRAM up to bss_run, zero-fills up to __STACK_TOP,
    // points VTOR at the copy and returns into the SRAM copy of its caller.
    // Registers only.
    "  .thumb_func\n"
    "  .type ProcessorInit, %function\n"
    "ProcessorInit:\n"
    "  movs r0, #0\n"                          // source: the stored image
    "  ldr r1, =0x20000000\n"                  // destination: its run address
    "  ldr r2, =bss_run\n"
    "1:\n"
    "  ldr r3, [r0], #4\n"
    "  str r3, [r1], #4\n"
    "  cmp r1, r2\n"
    "  blo 1b\n"
    "  ldr r2, =__STACK_TOP\n"
    "  movs r3, #0\n"
    "2:\n"
    "  str r3, [r1], #4\n"
    "  cmp r1, r2\n"
    "  blo 2b\n"
    "  ldr r0, =0xE000ED08\n"                  // VTOR
    "  ldr r1, =0x20000000\n"
    "  str r1, [r0]\n"
    "  orr lr, lr, #0x20000000\n"
    "  bx lr\n"

    // The application at 0x1000: its vectors, its stack, its reset vector.
    "  .global StartApplication\n"
    "  .global CallApplication\n"
    "  .thumb_func\n"
    "  .type StartApplication, %function\n"
    "StartApplication:\n"
    "  .thumb_func\n"
    "CallApplication:\n"
    "  ldr r0, =0xE000ED08\n"
    "  mov r1, #0x1000\n"
    "  str r1, [r0]\n"
    "  ldr r0, [r1]\n"
    "  msr msp, r0\n"
    "  ldr r0, [r1, #4]\n"
    "  bx r0\n"

    // Entered from an application through word 11, in flash. The caller
    // may run on the process stack (a kernel's task), which the updater
    // must leave: thread mode goes over to the main stack (the barrier
    // makes the switch hold for what follows) before that is loaded.
    "  .global UpdateHandler\n"
    "  .thumb_func\n"
    "  .type UpdateHandler, %function\n"
    "UpdateHandler:\n"
    "  bl ProcessorInit\n"
    "  mrs r0, control\n"
    "  bic r0, r0, #2\n"                      // CONTROL.SPSEL: the main stack
    "  msr control, r0\n"
    "  isb\n"
    "  movs r0, #0\n"
    "  ldr r0, [r0]\n"                         // word 0: __STACK_TOP
    "  msr msp, r0\n"
    "  b AppUpdaterCAN\n"

    "  .global NmiSR\n"
    "  .thumb_func\n"
    "  .type NmiSR, %function\n"
    "NmiSR:\n"
    "  b NmiSR\n"

    "  .global FaultISR\n"
    "  .thumb_func\n"
    "  .type FaultISR, %function\n"
    "FaultISR:\n"
    "  b FaultISR\n"

    "  .global IntDefaultHandler\n"
    "  .thumb_func\n"
    "  .type IntDefaultHandler, %function\n"
    "IntDefaultHandler:\n"
    "  b IntDefaultHandler\n"

    // n passes for a count of n; 2^32 for 0.
    "  .global Delay\n"
    "  .thumb_func\n"
    "  .type Delay, %function\n"
    "Delay:\n"
    "  subs r0, #1\n"
    "  bne Delay\n"
    "  bx lr\n"

    "  .ltorg\n"

    // The boot loader's stack, 8-byte aligned, zero-filled with its variables.
    "  .section .stack, \"aw\", %nobits\n"
    "  .align 3\n"
    "  .global __stack\n"
    "__stack:\n"
    "  .space 256\n"
    "  .size __stack, 256\n"

    "  .text\n");

}  // extern "C"
