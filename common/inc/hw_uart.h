// UART registers: offsets from a UART's base address and their bit fields.
#ifndef HW_UART_H
#define HW_UART_H

#define UART_O_DR 0x00000000         // data
#define UART_O_RSR 0x00000004        // receive status (read)
#define UART_O_ECR 0x00000004        // error clear (write)
#define UART_O_FR 0x00000018         // flags
#define UART_O_ILPR 0x00000020       // IrDA low-power counter
#define UART_O_IBRD 0x00000024       // integer baud-rate divisor
#define UART_O_FBRD 0x00000028       // fractional baud-rate divisor
#define UART_O_LCRH 0x0000002C       // line control
#define UART_O_CTL 0x00000030        // control
#define UART_O_IFLS 0x00000034       // interrupt FIFO level select
#define UART_O_IM 0x00000038         // interrupt mask
#define UART_O_RIS 0x0000003C        // raw interrupt status
#define UART_O_MIS 0x00000040        // masked interrupt status
#define UART_O_ICR 0x00000044        // interrupt clear
#define UART_O_DMACTL 0x00000048     // DMA control
#define UART_O_9BITADDR 0x000000A4   // 9-bit self address
#define UART_O_9BITAMASK 0x000000A8  // 9-bit self address mask
#define UART_O_PP 0x00000FC0         // peripheral properties
#define UART_O_CC 0x00000FC8         // clock configuration
#define UART_O_PERIPHID4 0x00000FD0  // identification registers, 0xFD0-0xFFC
#define UART_O_PCELLID3 0x00000FFC

// UART_O_DR
#define UART_DR_OE 0x00000800    // overrun error
#define UART_DR_BE 0x00000400    // break error
#define UART_DR_PE 0x00000200    // parity error
#define UART_DR_FE 0x00000100    // framing error
#define UART_DR_DATA_M 0x000000FF

// UART_O_RSR and UART_O_ECR
#define UART_RSR_OE 0x00000008
#define UART_RSR_BE 0x00000004
#define UART_RSR_PE 0x00000002
#define UART_RSR_FE 0x00000001
#define UART_ECR_DATA_M 0x000000FF

// UART_O_FR
#define UART_FR_TXFE 0x00000080  // transmit FIFO empty
#define UART_FR_RXFF 0x00000040  // receive FIFO full
#define UART_FR_TXFF 0x00000020  // transmit FIFO full
#define UART_FR_RXFE 0x00000010  // receive FIFO empty
#define UART_FR_BUSY 0x00000008  // transmitting
#define UART_FR_CTS 0x00000001   // clear to send

// UART_O_IBRD and UART_O_FBRD
#define UART_IBRD_DIVINT_M 0x0000FFFF
#define UART_FBRD_DIVFRAC_M 0x0000003F

// UART_O_LCRH
#define UART_LCRH_SPS 0x00000080     // stick parity
#define UART_LCRH_WLEN_M 0x00000060  // word length
#define UART_LCRH_WLEN_5 0x00000000
#define UART_LCRH_WLEN_6 0x00000020
#define UART_LCRH_WLEN_7 0x00000040
#define UART_LCRH_WLEN_8 0x00000060
#define UART_LCRH_FEN 0x00000010     // FIFOs enabled
#define UART_LCRH_STP2 0x00000008    // two stop bits
#define UART_LCRH_EPS 0x00000004     // even parity
#define UART_LCRH_PEN 0x00000002     // parity enabled
#define UART_LCRH_BRK 0x00000001     // send break

// UART_O_CTL
#define UART_CTL_CTSEN 0x00008000  // CTS flow control
#define UART_CTL_RTSEN 0x00004000  // RTS flow control
#define UART_CTL_RTS 0x00000800
#define UART_CTL_RXE 0x00000200    // receiver enabled
#define UART_CTL_TXE 0x00000100    // transmitter enabled
#define UART_CTL_LBE 0x00000080    // loopback
#define UART_CTL_HSE 0x00000020    // high speed: divide by 8 instead of 16
#define UART_CTL_EOT 0x00000010    // transmit interrupt at end of transmission
#define UART_CTL_SMART 0x00000008  // smart card mode
#define UART_CTL_SIRLP 0x00000004  // IrDA low power
#define UART_CTL_SIREN 0x00000002  // IrDA enabled
#define UART_CTL_UARTEN 0x00000001 // UART enabled

// UART_O_IFLS
#define UART_IFLS_RX_M 0x00000038
#define UART_IFLS_RX1_8 0x00000000
#define UART_IFLS_RX2_8 0x00000008
#define UART_IFLS_RX4_8 0x00000010
#define UART_IFLS_RX6_8 0x00000018
#define UART_IFLS_RX7_8 0x00000020
#define UART_IFLS_RX_S 3
#define UART_IFLS_TX_M 0x00000007
#define UART_IFLS_TX1_8 0x00000000
#define UART_IFLS_TX2_8 0x00000001
#define UART_IFLS_TX4_8 0x00000002
#define UART_IFLS_TX6_8 0x00000003
#define UART_IFLS_TX7_8 0x00000004
#define UART_IFLS_TX_S 0

// UART_O_IM, UART_O_RIS, UART_O_MIS and UART_O_ICR share one layout.
#define UART_IM_9BITIM 0x00001000
#define UART_IM_OEIM 0x00000400  // overrun error
#define UART_IM_BEIM 0x00000200  // break error
#define UART_IM_PEIM 0x00000100  // parity error
#define UART_IM_FEIM 0x00000080  // framing error
#define UART_IM_RTIM 0x00000040  // receive time-out
#define UART_IM_TXIM 0x00000020  // transmit
#define UART_IM_RXIM 0x00000010  // receive
#define UART_IM_CTSMIM 0x00000002
#define UART_RIS_OERIS 0x00000400
#define UART_RIS_BERIS 0x00000200
#define UART_RIS_PERIS 0x00000100
#define UART_RIS_FERIS 0x00000080
#define UART_RIS_RTRIS 0x00000040
#define UART_RIS_TXRIS 0x00000020
#define UART_RIS_RXRIS 0x00000010
#define UART_MIS_OEMIS 0x00000400
#define UART_MIS_RTMIS 0x00000040
#define UART_MIS_TXMIS 0x00000020
#define UART_MIS_RXMIS 0x00000010
#define UART_ICR_9BITIC 0x00001000
#define UART_ICR_OEIC 0x00000400
#define UART_ICR_BEIC 0x00000200
#define UART_ICR_PEIC 0x00000100
#define UART_ICR_FEIC 0x00000080
#define UART_ICR_RTIC 0x00000040
#define UART_ICR_TXIC 0x00000020
#define UART_ICR_RXIC 0x00000010
#define UART_ICR_CTSMIC 0x00000002

// UART_O_DMACTL
#define UART_DMACTL_DMAERR 0x00000004
#define UART_DMACTL_TXDMAE 0x00000002
#define UART_DMACTL_RXDMAE 0x00000001

// UART_O_9BITADDR
#define UART_9BITADDR_9BITEN 0x00008000

// UART_O_PP
#define UART_PP_NB 0x00000002  // 9-bit support
#define UART_PP_SC 0x00000001  // smart card support

// UART_O_CC
#define UART_CC_CS_M 0x0000000F
#define UART_CC_CS_SYSCLK 0x00000000
#define UART_CC_CS_PIOSC 0x00000005

#endif  // HW_UART_H
