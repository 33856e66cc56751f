/* The ROM image of the chip model's instruction-level board: code only,
 * from 0x01004000 (the ROM table itself, below, is the model's). The slot
 * veneers fill 40 sub-tables of 64 four-byte slots up to 0x01006800; the
 * driver operations follow. ROM code runs with whatever SRAM its caller has,
 * so it may own none: any data, zero-filled variable or other section fails
 * the link (together with --orphan-handling=error). */
MEMORY
{
    ROM (rx) : ORIGIN = 0x01004000, LENGTH = 0x0000C000
}

ENTRY(RomSerialLoader)

SECTIONS
{
    .rom_veneers ORIGIN(ROM) :
    {
        KEEP(*(.rom_veneers))
    } > ROM

    .text 0x01006800 :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > ROM

    /* Unwind tables of code that never throws; nothing reads them. */
    /DISCARD/ :
    {
        *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.*)
        *(.fini_array .fini_array.*)
        *(.comment .note .note.*)
    }

    /* Kept here only so that their size can be checked. */
    .data : { *(.data .data.*) } > ROM
    .bss : { *(.bss .bss.* COMMON) *(.vtable) } > ROM
    .init_array : { *(.preinit_array .init_array .init_array.*) } > ROM
    .got : { *(.got .got.* .igot.plt .iplt .rel.iplt .rel.dyn) } > ROM

    ASSERT(SIZEOF(.rom_veneers) == 0x2800, "the slot veneers must fill 0x01004000-0x01006800")
    ASSERT(SIZEOF(.data) == 0, "ROM code must not have initialised data (.data)")
    ASSERT(SIZEOF(.bss) == 0, "ROM code must not have variables in SRAM (.bss, .vtable)")
    ASSERT(SIZEOF(.init_array) == 0, "ROM code must not need constructors")
    ASSERT(SIZEOF(.got) == 0, "ROM code must not need a global offset table")

    /* Debug information and the attribute section, as usual. */
    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_str 0 : { *(.debug_str) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .symtab 0 : { *(.symtab) }
    .strtab 0 : { *(.strtab) }
    .shstrtab 0 : { *(.shstrtab) }
}
