/* An application placed at 0x1000 above the boot loader, its vector table
 * first (256 KB flash less the boot loader's 4 KB, 32 KB SRAM). */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00001000, LENGTH = 0x0003F000
    SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 0x00008000
}

INCLUDE tm4c123_sections.ld

/* The boot loader commits only an image whose CRC header checks out. */
ASSERT(SIZEOF(.image_header) == 16, "an application at 0x1000 must carry the image CRC header (target/startup/image_header.cpp)")
