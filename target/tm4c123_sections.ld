/* Sections of an application image for the TM4C123, included after a MEMORY
 * block that names the image's FLASH region and the SRAM.
 *
 * Flash, from the region's origin: the vector table, for an image at 0x1000
 * the image CRC header (word 155, right after the 155 vectors) and the node
 * select code tag (word 159), then code, constants, the unwind tables, the
 * constructor list, then the initial values of .data (_etext is their load
 * address, which ResetISR copies from).
 * SRAM, from 0x20000000: the RAM vector table (.vtable, 1 KB aligned as VTOR
 * needs), .data, .bss, and the stack below __STACK_TOP at the end of SRAM. */

ENTRY(ResetISR)

/* The least room left between the end of .bss and the top of the stack. */
STACK_RESERVE = 0x400;

SECTIONS
{
    _text = ORIGIN(FLASH);

    .isr_vector ORIGIN(FLASH) :
    {
        KEEP(*(.isr_vector))
    } > FLASH

    /* Words a host tool finds and fills in after the link. */
    .image_header : ALIGN(4)
    {
        KEEP(*(.image_header))
    } > FLASH

    .image_tag : ALIGN(4)
    {
        KEEP(*(.image_tag))
    } > FLASH

    .text : ALIGN(4)
    {
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > FLASH

    .rodata : ALIGN(4)
    {
        *(.rodata .rodata.* .gnu.linkonce.r.*)
    } > FLASH

    .ARM.extab : ALIGN(4)
    {
        *(.ARM.extab .ARM.extab.* .gnu.linkonce.armextab.*)
    } > FLASH

    .ARM.exidx : ALIGN(4)
    {
        __exidx_start = .;
        *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    .init_array : ALIGN(4)
    {
        __init_array_start = .;
        KEEP(*(.preinit_array))
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > FLASH

    .vtable (NOLOAD) : ALIGN(1024)
    {
        *(.vtable)
    } > SRAM

    .data : ALIGN(4)
    {
        _data = .;
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
        _edata = .;
    } > SRAM AT > FLASH

    _etext = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        _bss = .;
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > SRAM

    __STACK_TOP = ORIGIN(SRAM) + LENGTH(SRAM);

    /* main never returns, so nothing would ever run the destructors. */
    /DISCARD/ :
    {
        *(.fini_array .fini_array.*)
    }

    ASSERT(ADDR(.isr_vector) == ORIGIN(FLASH) && SIZEOF(.isr_vector) > 0,
           "the vector table must open the image")
    ASSERT(SIZEOF(.image_header) == 0 || (ADDR(.image_header) == ORIGIN(FLASH) + 155 * 4
           && SIZEOF(.image_header) == 16), "the image CRC header must be words 155-158")
    ASSERT(SIZEOF(.image_tag) == 0 || (ADDR(.image_tag) == ORIGIN(FLASH) + 159 * 4
           && SIZEOF(.image_tag) == 12 && SIZEOF(.image_header) == 16),
           "the select code tag must be words 159-161, after the image CRC header")
    ASSERT(LOADADDR(.data) >= LOADADDR(.init_array) + SIZEOF(.init_array)
           && LOADADDR(.data) % 4 == 0,
           "the initial values of .data must follow everything else in flash")
    ASSERT(ADDR(.vtable) % 1024 == 0, "the RAM vector table must be 1 KB aligned")
    ASSERT(_ebss + STACK_RESERVE <= __STACK_TOP, "SRAM leaves under 1 KB for the stack")
}
