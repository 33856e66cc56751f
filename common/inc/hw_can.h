// CAN controller registers: offsets from the controller's base address and
// their bit fields. Every register is a 32-bit word of which the low 16 bits
// are implemented.
#ifndef HW_CAN_H
#define HW_CAN_H

// Register offsets.
#define CAN_O_CTL 0x00000000      // control
#define CAN_O_STS 0x00000004      // status
#define CAN_O_ERR 0x00000008      // error counters
#define CAN_O_BIT 0x0000000C      // bit timing
#define CAN_O_INT 0x00000010      // interrupt identifier
#define CAN_O_TST 0x00000014      // test
#define CAN_O_BRPE 0x00000018     // baud rate prescaler extension
#define CAN_O_IF1CRQ 0x00000020   // IF1 command request
#define CAN_O_IF1CMSK 0x00000024  // IF1 command mask
#define CAN_O_IF1MSK1 0x00000028  // IF1 mask 1
#define CAN_O_IF1MSK2 0x0000002C  // IF1 mask 2
#define CAN_O_IF1ARB1 0x00000030  // IF1 arbitration 1
#define CAN_O_IF1ARB2 0x00000034  // IF1 arbitration 2
#define CAN_O_IF1MCTL 0x00000038  // IF1 message control
#define CAN_O_IF1DA1 0x0000003C   // IF1 data A1 (bytes 0, 1)
#define CAN_O_IF1DA2 0x00000040   // IF1 data A2 (bytes 2, 3)
#define CAN_O_IF1DB1 0x00000044   // IF1 data B1 (bytes 4, 5)
#define CAN_O_IF1DB2 0x00000048   // IF1 data B2 (bytes 6, 7)
#define CAN_O_IF2CRQ 0x00000080   // IF2 command request
#define CAN_O_IF2CMSK 0x00000084  // IF2 command mask
#define CAN_O_IF2MSK1 0x00000088  // IF2 mask 1
#define CAN_O_IF2MSK2 0x0000008C  // IF2 mask 2
#define CAN_O_IF2ARB1 0x00000090  // IF2 arbitration 1
#define CAN_O_IF2ARB2 0x00000094  // IF2 arbitration 2
#define CAN_O_IF2MCTL 0x00000098  // IF2 message control
#define CAN_O_IF2DA1 0x0000009C   // IF2 data A1
#define CAN_O_IF2DA2 0x000000A0   // IF2 data A2
#define CAN_O_IF2DB1 0x000000A4   // IF2 data B1
#define CAN_O_IF2DB2 0x000000A8   // IF2 data B2
#define CAN_O_TXRQ1 0x00000100    // transmission request, objects 1-16
#define CAN_O_TXRQ2 0x00000104    // transmission request, objects 17-32
#define CAN_O_NWDA1 0x00000120    // new data, objects 1-16
#define CAN_O_NWDA2 0x00000124    // new data, objects 17-32
#define CAN_O_MSG1INT 0x00000140  // interrupt pending, objects 1-16
#define CAN_O_MSG2INT 0x00000144  // interrupt pending, objects 17-32
#define CAN_O_MSG1VAL 0x00000160  // message valid, objects 1-16
#define CAN_O_MSG2VAL 0x00000164  // message valid, objects 17-32

// The second interface register set sits this far above the first.
#define CAN_IF2_OFFSET 0x00000060

// CAN_O_CTL
#define CAN_CTL_TEST 0x00000080  // test mode enable
#define CAN_CTL_CCE 0x00000040   // configuration change enable
#define CAN_CTL_DAR 0x00000020   // disable automatic retransmission
#define CAN_CTL_EIE 0x00000008   // error interrupt enable
#define CAN_CTL_SIE 0x00000004   // status interrupt enable
#define CAN_CTL_IE 0x00000002    // interrupt line enable
#define CAN_CTL_INIT 0x00000001  // initialisation

// CAN_O_STS
#define CAN_STS_BOFF 0x00000080   // bus-off
#define CAN_STS_EWARN 0x00000040  // an error counter has reached 96
#define CAN_STS_EPASS 0x00000020  // error passive
#define CAN_STS_RXOK 0x00000010   // a frame was received
#define CAN_STS_TXOK 0x00000008   // a frame was transmitted and acknowledged
#define CAN_STS_LEC_M 0x00000007  // last error code
#define CAN_STS_LEC_NONE 0x00000000
#define CAN_STS_LEC_STUFF 0x00000001
#define CAN_STS_LEC_FORM 0x00000002
#define CAN_STS_LEC_ACK 0x00000003
#define CAN_STS_LEC_BIT1 0x00000004
#define CAN_STS_LEC_BIT0 0x00000005
#define CAN_STS_LEC_CRC 0x00000006
#define CAN_STS_LEC_NOEVENT 0x00000007

// CAN_O_ERR
#define CAN_ERR_RP 0x00008000     // receive error passive
#define CAN_ERR_REC_M 0x00007F00  // receive error counter
#define CAN_ERR_REC_S 8
#define CAN_ERR_TEC_M 0x000000FF  // transmit error counter
#define CAN_ERR_TEC_S 0

// CAN_O_BIT: time quanta less one in each field
#define CAN_BIT_TSEG2_M 0x00007000
#define CAN_BIT_TSEG2_S 12
#define CAN_BIT_TSEG1_M 0x00000F00
#define CAN_BIT_TSEG1_S 8
#define CAN_BIT_SJW_M 0x000000C0
#define CAN_BIT_SJW_S 6
#define CAN_BIT_BRP_M 0x0000003F
#define CAN_BIT_BRP_S 0

// CAN_O_BRPE: prescaler bits 9:6
#define CAN_BRPE_BRPE_M 0x0000000F
#define CAN_BRPE_BRPE_S 0

// CAN_O_INT
#define CAN_INT_INTID_M 0x0000FFFF
#define CAN_INT_INTID_NONE 0x00000000
#define CAN_INT_INTID_STS 0x00008000  // status interrupt

// CAN_O_TST (writable with CAN_CTL_TEST set)
#define CAN_TST_RX 0x00000080     // level of the receive pin
#define CAN_TST_TX_M 0x00000060   // transmit pin control
#define CAN_TST_TX_CANCTL 0x00000000
#define CAN_TST_TX_SAMPLE 0x00000020
#define CAN_TST_TX_DOMINANT 0x00000040
#define CAN_TST_TX_RECESSIVE 0x00000060
#define CAN_TST_LBACK 0x00000010  // loopback
#define CAN_TST_SILENT 0x00000008 // silent
#define CAN_TST_BASIC 0x00000004  // basic mode

// CAN_O_IFnCRQ
#define CAN_IF1CRQ_BUSY 0x00008000
#define CAN_IF1CRQ_MNUM_M 0x0000003F  // message number; 0 selects object 32
#define CAN_IF2CRQ_BUSY 0x00008000
#define CAN_IF2CRQ_MNUM_M 0x0000003F

// CAN_O_IFnCMSK
#define CAN_IF1CMSK_WRNRD 0x00000080    // 1: interface to message RAM
#define CAN_IF1CMSK_MASK 0x00000040     // transfer the mask
#define CAN_IF1CMSK_ARB 0x00000020      // transfer the arbitration bits
#define CAN_IF1CMSK_CONTROL 0x00000010  // transfer the message control
#define CAN_IF1CMSK_CLRINTPND 0x00000008  // read: clear INTPND
#define CAN_IF1CMSK_NEWDAT 0x00000004   // read: clear NEWDAT
#define CAN_IF1CMSK_TXRQST 0x00000004   // write: set TXRQST
#define CAN_IF1CMSK_DATAA 0x00000002    // transfer data bytes 0-3
#define CAN_IF1CMSK_DATAB 0x00000001    // transfer data bytes 4-7
#define CAN_IF2CMSK_WRNRD 0x00000080
#define CAN_IF2CMSK_MASK 0x00000040
#define CAN_IF2CMSK_ARB 0x00000020
#define CAN_IF2CMSK_CONTROL 0x00000010
#define CAN_IF2CMSK_CLRINTPND 0x00000008
#define CAN_IF2CMSK_NEWDAT 0x00000004
#define CAN_IF2CMSK_TXRQST 0x00000004
#define CAN_IF2CMSK_DATAA 0x00000002
#define CAN_IF2CMSK_DATAB 0x00000001

// CAN_O_IFnMSK1: identifier mask 15:0
#define CAN_IF1MSK1_IDMSK_M 0x0000FFFF
#define CAN_IF2MSK1_IDMSK_M 0x0000FFFF

// CAN_O_IFnMSK2
#define CAN_IF1MSK2_MXTD 0x00008000     // the XTD bit takes part in filtering
#define CAN_IF1MSK2_MDIR 0x00004000     // the DIR bit takes part in filtering
#define CAN_IF1MSK2_IDMSK_M 0x00001FFF  // identifier mask 28:16
#define CAN_IF2MSK2_MXTD 0x00008000
#define CAN_IF2MSK2_MDIR 0x00004000
#define CAN_IF2MSK2_IDMSK_M 0x00001FFF

// CAN_O_IFnARB1: identifier 15:0
#define CAN_IF1ARB1_ID_M 0x0000FFFF
#define CAN_IF2ARB1_ID_M 0x0000FFFF

// CAN_O_IFnARB2
#define CAN_IF1ARB2_MSGVAL 0x00008000  // the object is in use
#define CAN_IF1ARB2_XTD 0x00004000     // 29-bit identifier
#define CAN_IF1ARB2_DIR 0x00002000     // 1: transmit object
#define CAN_IF1ARB2_ID_M 0x00001FFF    // identifier 28:16 (an 11-bit one in 12:2)
#define CAN_IF2ARB2_MSGVAL 0x00008000
#define CAN_IF2ARB2_XTD 0x00004000
#define CAN_IF2ARB2_DIR 0x00002000
#define CAN_IF2ARB2_ID_M 0x00001FFF

// CAN_O_IFnMCTL
#define CAN_IF1MCTL_NEWDAT 0x00008000
#define CAN_IF1MCTL_MSGLST 0x00004000
#define CAN_IF1MCTL_INTPND 0x00002000
#define CAN_IF1MCTL_UMASK 0x00001000
#define CAN_IF1MCTL_TXIE 0x00000800
#define CAN_IF1MCTL_RXIE 0x00000400
#define CAN_IF1MCTL_RMTEN 0x00000200
#define CAN_IF1MCTL_TXRQST 0x00000100
#define CAN_IF1MCTL_EOB 0x00000080
#define CAN_IF1MCTL_DLC_M 0x0000000F
#define CAN_IF2MCTL_NEWDAT 0x00008000
#define CAN_IF2MCTL_MSGLST 0x00004000
#define CAN_IF2MCTL_INTPND 0x00002000
#define CAN_IF2MCTL_UMASK 0x00001000
#define CAN_IF2MCTL_TXIE 0x00000800
#define CAN_IF2MCTL_RXIE 0x00000400
#define CAN_IF2MCTL_RMTEN 0x00000200
#define CAN_IF2MCTL_TXRQST 0x00000100
#define CAN_IF2MCTL_EOB 0x00000080
#define CAN_IF2MCTL_DLC_M 0x0000000F

#endif  // HW_CAN_H
