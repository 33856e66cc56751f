/* Application linked at the start of flash (256 KB flash, 32 KB SRAM). */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 0x00040000
    SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 0x00008000
}

INCLUDE tm4c123_sections.ld
