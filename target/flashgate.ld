/* flashgate: stored in flash from 0 (below the application at 0x1000),
 * linked to run from SRAM at 0x20000000 with the same layout, so every run
 * address is its stored address plus 0x20000000. ProcessorInit copies the
 * image up to bss_run and zero-fills from there up to __STACK_TOP. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 0x00001000
    SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 0x00008000
}

ENTRY(_c_int00)

SECTIONS
{
    .image :
    {
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        *(.data*)
        . = ALIGN(4);
        bss_run = .;
    } > SRAM AT > FLASH

    .bss (NOLOAD) :
    {
        *(.bss*)
        *(COMMON)
        . = ALIGN(8);
        KEEP(*(.stack))
        __STACK_TOP = .;
    } > SRAM

    ASSERT(LOADADDR(.image) == ADDR(.image) - 0x20000000, "flashgate must run 0x20000000 above where it is stored")
    ASSERT(SIZEOF(.image) <= 0x1000, "flashgate does not fit below the application at 0x1000")
}
