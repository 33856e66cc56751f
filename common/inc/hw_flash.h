// Flash memory controller of the TM4C123: register offsets from
// FLASH_CTRL_BASE, their absolute addresses and bit fields.
#ifndef HW_FLASH_H
#define HW_FLASH_H

#define FLASH_O_FMA 0x000     // flash memory address
#define FLASH_O_FMD 0x004     // flash memory data
#define FLASH_O_FMC 0x008     // flash memory control
#define FLASH_O_FCRIS 0x00C   // raw interrupt status
#define FLASH_O_FCIM 0x010    // interrupt mask
#define FLASH_O_FCMISC 0x014  // masked interrupt status and clear
#define FLASH_O_FSIZE 0xFC0   // flash size
#define FLASH_O_SSIZE 0xFC4   // SRAM size

#define FLASH_FMA 0x400FD000
#define FLASH_FMD 0x400FD004
#define FLASH_FMC 0x400FD008
#define FLASH_FCRIS 0x400FD00C
#define FLASH_FCIM 0x400FD010
#define FLASH_FCMISC 0x400FD014
#define FLASH_FSIZE 0x400FDFC0
#define FLASH_SSIZE 0x400FDFC4

// FMA
#define FLASH_FMA_OFFSET_M 0x0003FFFF  // byte address of the word or page

// FMC: the upper half must carry the key or the write is ignored.
#define FLASH_FMC_WRKEY 0xA4420000
#define FLASH_FMC_WRKEY_M 0xFFFF0000
#define FLASH_FMC_COMT 0x00000008    // commit a non-volatile register
#define FLASH_FMC_MERASE 0x00000004  // erase all of flash
#define FLASH_FMC_ERASE 0x00000002   // erase the 1 KB page at FMA
#define FLASH_FMC_WRITE 0x00000001   // program FMD into the word at FMA

// FCRIS
#define FLASH_FCRIS_PROGRIS 0x00002000  // program verify error
#define FLASH_FCRIS_ERRIS 0x00000800    // erase verify error
#define FLASH_FCRIS_INVDRIS 0x00000400  // a 0 bit was asked to become 1
#define FLASH_FCRIS_VOLTRIS 0x00000200  // pump voltage error
#define FLASH_FCRIS_PRIS 0x00000002     // program or erase has completed
#define FLASH_FCRIS_ARIS 0x00000001     // access refused (key, address)

// FCIM
#define FLASH_FCIM_PROGMASK 0x00002000
#define FLASH_FCIM_ERMASK 0x00000800
#define FLASH_FCIM_INVDMASK 0x00000400
#define FLASH_FCIM_VOLTMASK 0x00000200
#define FLASH_FCIM_PMASK 0x00000002
#define FLASH_FCIM_AMASK 0x00000001

// FCMISC: writing 1 clears the bit here and in FCRIS.
#define FLASH_FCMISC_PROGMISC 0x00002000
#define FLASH_FCMISC_ERMISC 0x00000800
#define FLASH_FCMISC_INVDMISC 0x00000400
#define FLASH_FCMISC_VOLTMISC 0x00000200
#define FLASH_FCMISC_PMISC 0x00000002
#define FLASH_FCMISC_AMISC 0x00000001

// FSIZE: flash size is (SIZE + 1) * 2 KB; SSIZE: SRAM size is (SIZE + 1) * 256 B.
#define FLASH_FSIZE_SIZE_M 0x0000FFFF
#define FLASH_FSIZE_SIZE_256KB 0x0000007F
#define FLASH_SSIZE_SIZE_M 0x0000FFFF
#define FLASH_SSIZE_SIZE_32KB 0x0000007F

#define FLASH_ERASE_SIZE 0x00000400  // bytes in one erasable page

#endif  // HW_FLASH_H
