// CAN controller operations on the controller's registers. Writes to the
// message RAM go through interface set 1, reads through set 2, so that a
// handler reading an object never disturbs a set-up in progress in main.
#include "driverlib/can.h"

#include "driverlib/can_timing.h"
#include "hw/hw_reg.h"
#include "inc/hw_can.h"

// The 29-bit identifier field of the arbitration and mask registers.
#define CAN_ID29_M 0x1FFFFFFF
#define CAN_ID11_M 0x000007FF
// An 11-bit identifier sits in the top bits, 28 to 18, of the 29-bit field.
#define CAN_ID11_S 18

#define CAN_MAX_OBJECT 32

// Spins while a transfer between this interface set and the message RAM is running; the set's
// registers must be left alone until it ends. There is no timeout.
static void CANIFWait(uint32_t ui32CRQ) {
  while (HWREG(ui32CRQ) & CAN_IF1CRQ_BUSY) {
  }
}

static uint32_t CANReadReg(uint32_t ui32Address) {
  uint32_t ui32Value = HWREG(ui32Address);
  return ui32Value;
}

// Leaves the controller in INIT, off the bus, with its interrupt enables cleared; CANEnable is
// what starts it.
void CANInit(uint32_t ui32Base) {
  uint32_t ui32Obj;

  HWREG(ui32Base + CAN_O_CTL) = CAN_CTL_INIT;

  // Every object invalid, with a cleared control word.
  CANIFWait(ui32Base + CAN_O_IF1CRQ);
  // Mask and data are not selected, so only the arbitration and control words of each object are
  // overwritten.
  HWREG(ui32Base + CAN_O_IF1CMSK) = CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_ARB | CAN_IF1CMSK_CONTROL;
  HWREG(ui32Base + CAN_O_IF1ARB1) = 0;
  HWREG(ui32Base + CAN_O_IF1ARB2) = 0;
  HWREG(ui32Base + CAN_O_IF1MCTL) = 0;
  for (ui32Obj = 1; ui32Obj <= CAN_MAX_OBJECT; ui32Obj++) {
    CANIFWait(ui32Base + CAN_O_IF1CRQ);
    // Writing the object number starts the transfer. The interface registers keep their values, so
    // one set-up serves all 32 objects.
    HWREG(ui32Base + CAN_O_IF1CRQ) = ui32Obj;
  }

  // A read with these two bits drops any new data and pending interrupt.
  CANIFWait(ui32Base + CAN_O_IF1CRQ);
  HWREG(ui32Base + CAN_O_IF1CMSK) = CAN_IF1CMSK_NEWDAT | CAN_IF1CMSK_CLRINTPND;
  for (ui32Obj = 1; ui32Obj <= CAN_MAX_OBJECT; ui32Obj++) {
    CANIFWait(ui32Base + CAN_O_IF1CRQ);
    HWREG(ui32Base + CAN_O_IF1CRQ) = ui32Obj;
  }

  // Reading the status ends a status interrupt left from before.
  CANReadReg(ui32Base + CAN_O_STS);
}

// Returns the rate really reached, which can differ from the one asked for, or 0 with no register
// touched when the clock or rate is out of range.
uint32_t CANBitRateSet(uint32_t ui32Base, uint32_t ui32SourceClock, uint32_t ui32BitRate) {
  if (ui32SourceClock == 0 || ui32BitRate == 0 || ui32BitRate > CAN_MAX_BIT_RATE) {
    return 0;
  }
  const tCANBitTiming sTiming = CANTimingNearest(ui32SourceClock, ui32BitRate);

  // The timing registers take writes only with CCE and INIT set.
  const uint32_t ui32Saved = CANReadReg(ui32Base + CAN_O_CTL);
  HWREG(ui32Base + CAN_O_CTL) = ui32Saved | CAN_CTL_INIT | CAN_CTL_CCE;
  HWREG(ui32Base + CAN_O_BIT) = CANTimingBIT(sTiming);
  HWREG(ui32Base + CAN_O_BRPE) = CANTimingBRPE(sTiming);
  // INIT goes back to what it was, so a running controller resumes and a stopped one stays
  // stopped.
  HWREG(ui32Base + CAN_O_CTL) = ui32Saved & ~(uint32_t)CAN_CTL_CCE;

  return ui32SourceClock / (sTiming.ui32Prescaler * CANTimingQuanta(sTiming));
}

void CANEnable(uint32_t ui32Base) {
  HWREG(ui32Base + CAN_O_CTL) &= ~(uint32_t)CAN_CTL_INIT;
}

void CANDisable(uint32_t ui32Base) {
  HWREG(ui32Base + CAN_O_CTL) |= CAN_CTL_INIT;
}

void CANIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags) {
  // The mask keeps a caller's stray bits from reaching INIT, CCE or other control bits.
  HWREG(ui32Base + CAN_O_CTL) |= ui32IntFlags & (CAN_INT_MASTER | CAN_INT_STATUS | CAN_INT_ERROR);
}

void CANIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags) {
  HWREG(ui32Base + CAN_O_CTL) &=
      ~(uint32_t)(ui32IntFlags & (CAN_INT_MASTER | CAN_INT_STATUS | CAN_INT_ERROR));
}

uint32_t CANIntStatus(uint32_t ui32Base, tCANIntStsReg eIntStsReg) {
  switch (eIntStsReg) {
    case CAN_INT_STS_CAUSE:
      return CANReadReg(ui32Base + CAN_O_INT) & CAN_INT_INTID_M;
    case CAN_INT_STS_OBJECT:
      // Each register holds 16 objects in its low half: object 1 becomes bit 0, object 17 bit 16
      // and object 32 bit 31.
      return (CANReadReg(ui32Base + CAN_O_MSG1INT) & 0xFFFF) |
             ((CANReadReg(ui32Base + CAN_O_MSG2INT) & 0xFFFF) << 16);
    default:
      return 0;
  }
}

void CANIntClear(uint32_t ui32Base, uint32_t ui32IntClr) {
  if (ui32IntClr == CAN_INT_INTID_STATUS) {
    CANReadReg(ui32Base + CAN_O_STS);
    return;
  }
  if (ui32IntClr < 1 || ui32IntClr > CAN_MAX_OBJECT) {
    return;
  }
  CANIFWait(ui32Base + CAN_O_IF1CRQ);
  // Without WRNRD the command is a read that only drops the pending mark; the object's contents
  // stay as they are.
  HWREG(ui32Base + CAN_O_IF1CMSK) = CAN_IF1CMSK_CLRINTPND;
  HWREG(ui32Base + CAN_O_IF1CRQ) = ui32IntClr;
  CANIFWait(ui32Base + CAN_O_IF1CRQ);
}

uint32_t CANStatusGet(uint32_t ui32Base, tCANStsReg eStatusReg) {
  uint32_t ui32Status;

  switch (eStatusReg) {
    case CAN_STS_CONTROL:
      // This read also ends a pending status interrupt. The write below resets the flags, so the
      // next call reports only newer events.
      ui32Status = CANReadReg(ui32Base + CAN_O_STS) & 0xFF;
      // TXOK and RXOK stay set until written 0; LEC 7 marks "no event yet".
      HWREG(ui32Base + CAN_O_STS) = CAN_STS_LEC_NOEVENT;
      return ui32Status;
    case CAN_STS_TXREQUEST:
      return (CANReadReg(ui32Base + CAN_O_TXRQ1) & 0xFFFF) |
             ((CANReadReg(ui32Base + CAN_O_TXRQ2) & 0xFFFF) << 16);
    case CAN_STS_NEWDAT:
      return (CANReadReg(ui32Base + CAN_O_NWDA1) & 0xFFFF) |
             ((CANReadReg(ui32Base + CAN_O_NWDA2) & 0xFFFF) << 16);
    case CAN_STS_MSGVAL:
      return (CANReadReg(ui32Base + CAN_O_MSG1VAL) & 0xFFFF) |
             ((CANReadReg(ui32Base + CAN_O_MSG2VAL) & 0xFFFF) << 16);
    default:
      return 0;
  }
}

bool CANErrCntrGet(uint32_t ui32Base, uint32_t *pui32RxCount, uint32_t *pui32TxCount) {
  // One read serves both counts and the result, so they belong to the same moment. The result
  // tells whether the receive count is at the error-passive level.
  uint32_t ui32Err = CANReadReg(ui32Base + CAN_O_ERR);

  if (pui32RxCount) {
    *pui32RxCount = (ui32Err & CAN_ERR_REC_M) >> CAN_ERR_REC_S;
  }
  if (pui32TxCount) {
    *pui32TxCount = (ui32Err & CAN_ERR_TEC_M) >> CAN_ERR_TEC_S;
  }
  return (ui32Err & CAN_ERR_RP) != 0;
}

// Builds all register values in locals first, so a null record, an object number above 32 or an
// unknown type returns before any register is written. The values then go into interface set 1 and
// one command moves them to the message RAM.
void CANMessageSet(uint32_t ui32Base, uint32_t ui32ObjID, tCANMsgObject *psMsgObject,
                   tMsgObjType eMsgType) {
  uint32_t ui32Flags;
  uint32_t ui32Len;
  uint32_t ui32Arb2 = CAN_IF1ARB2_MSGVAL;
  uint32_t ui32Arb1;
  // Starts as an exact match on every identifier bit; the masks take effect only if UMASK is set
  // below.
  uint32_t ui32Msk1 = 0xFFFF;
  uint32_t ui32Msk2 = CAN_IF1MSK2_IDMSK_M;
  uint32_t ui32Mctl = CAN_IF1MCTL_EOB;
  uint32_t ui32Cmsk = CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_MASK | CAN_IF1CMSK_ARB |
                      CAN_IF1CMSK_CONTROL | CAN_IF1CMSK_DATAA | CAN_IF1CMSK_DATAB;
  uint8_t pui8Data[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  bool bExtended;
  bool bTransferData = false;
  uint32_t ui32Idx;

  if (ui32ObjID > CAN_MAX_OBJECT || psMsgObject == 0) {
    return;
  }
  ui32Flags = psMsgObject->ui32Flags;
  // An identifier above 0x7FF cannot be a standard one, so 0x800 is taken as extended even without
  // the flag.
  bExtended = (ui32Flags & MSG_OBJ_EXTENDED_ID) || psMsgObject->ui32MsgID > CAN_ID11_M;

  switch (eMsgType) {
    case MSG_OBJ_TYPE_TX:
      ui32Arb2 |= CAN_IF1ARB2_DIR;
      ui32Mctl |= CAN_IF1MCTL_TXRQST;
      ui32Cmsk |= CAN_IF1CMSK_TXRQST;
      bTransferData = true;
      break;
    case MSG_OBJ_TYPE_TX_REMOTE:
      // DIR stays clear: a transmit request on a receive-direction object sends a remote frame.
      ui32Mctl |= CAN_IF1MCTL_TXRQST;
      ui32Cmsk |= CAN_IF1CMSK_TXRQST;
      break;
    case MSG_OBJ_TYPE_RX:
      break;
    case MSG_OBJ_TYPE_RX_REMOTE:
      // DIR without RMTEN takes in matching remote frames but does not answer them by itself.
      ui32Arb2 |= CAN_IF1ARB2_DIR;
      break;
    case MSG_OBJ_TYPE_RXTX_REMOTE:
      ui32Arb2 |= CAN_IF1ARB2_DIR;
      // RMTEN makes the controller answer a matching remote frame with the stored data, so no
      // transmit request is set here.
      ui32Mctl |= CAN_IF1MCTL_RMTEN;
      bTransferData = true;
      break;
    default:
      return;
  }

  if (bExtended) {
    // 0x18DAF110 splits into 0xF110 here and 0x18DA in the upper register.
    ui32Arb1 = psMsgObject->ui32MsgID & 0xFFFF;
    ui32Arb2 |= CAN_IF1ARB2_XTD | ((psMsgObject->ui32MsgID & CAN_ID29_M) >> 16);
  } else {
    ui32Arb1 = 0;
    // 0x123 moves to 0x048C0000, whose upper half is 0x48C; the lower register holds none of it.
    ui32Arb2 |= ((psMsgObject->ui32MsgID & CAN_ID11_M) << CAN_ID11_S) >> 16;
  }

  if (ui32Flags & MSG_OBJ_USE_ID_FILTER) {
    // The mask is aligned like the identifier: a standard mask of 0x7F0 gives 0x1FC0 in the upper
    // register and 0 in the lower.
    uint32_t ui32Mask = bExtended ? (psMsgObject->ui32MsgIDMask & CAN_ID29_M)
                                  : ((psMsgObject->ui32MsgIDMask & CAN_ID11_M) << CAN_ID11_S);
    ui32Msk1 = ui32Mask & 0xFFFF;
    ui32Msk2 = ui32Mask >> 16;
    if (ui32Flags & MSG_OBJ_USE_EXT_FILTER) {
      ui32Msk2 |= CAN_IF1MSK2_MXTD;
    }
    if (ui32Flags & MSG_OBJ_USE_DIR_FILTER) {
      ui32Msk2 |= CAN_IF1MSK2_MDIR;
    }
    ui32Mctl |= CAN_IF1MCTL_UMASK;
  }

  if (ui32Flags & MSG_OBJ_TX_INT_ENABLE) {
    ui32Mctl |= CAN_IF1MCTL_TXIE;
  }
  if (ui32Flags & MSG_OBJ_RX_INT_ENABLE) {
    ui32Mctl |= CAN_IF1MCTL_RXIE;
  }

  // Only objects that send their data field take length and data from the
  // record; a receive set-up may leave both unset.
  // Classic CAN: never more than 8 bytes, and never read past the caller's.
  ui32Len = 0;
  if (bTransferData) {
    ui32Len = psMsgObject->ui32MsgLen > 8 ? 8 : psMsgObject->ui32MsgLen;
  }
  ui32Mctl |= ui32Len & CAN_IF1MCTL_DLC_M;
  if (bTransferData && psMsgObject->pui8MsgData) {
    for (ui32Idx = 0; ui32Idx < ui32Len; ui32Idx++) {
      pui8Data[ui32Idx] = psMsgObject->pui8MsgData[ui32Idx];
    }
  }

  CANIFWait(ui32Base + CAN_O_IF1CRQ);
  HWREG(ui32Base + CAN_O_IF1CMSK) = ui32Cmsk;
  HWREG(ui32Base + CAN_O_IF1MSK1) = ui32Msk1;
  HWREG(ui32Base + CAN_O_IF1MSK2) = ui32Msk2;
  HWREG(ui32Base + CAN_O_IF1ARB1) = ui32Arb1;
  HWREG(ui32Base + CAN_O_IF1ARB2) = ui32Arb2;
  // Two bytes a register, the earlier one low: 0x11, 0x22 becomes 0x2211.
  HWREG(ui32Base + CAN_O_IF1DA1) = pui8Data[0] | ((uint32_t)pui8Data[1] << 8);
  HWREG(ui32Base + CAN_O_IF1DA2) = pui8Data[2] | ((uint32_t)pui8Data[3] << 8);
  HWREG(ui32Base + CAN_O_IF1DB1) = pui8Data[4] | ((uint32_t)pui8Data[5] << 8);
  HWREG(ui32Base + CAN_O_IF1DB2) = pui8Data[6] | ((uint32_t)pui8Data[7] << 8);
  HWREG(ui32Base + CAN_O_IF1MCTL) = ui32Mctl;
  // Must come last, as this write starts the transfer of everything set above.
  HWREG(ui32Base + CAN_O_IF1CRQ) = ui32ObjID & CAN_IF1CRQ_MNUM_M;
  CANIFWait(ui32Base + CAN_O_IF1CRQ);
}

// The caller sets pui8MsgData beforehand: a buffer with room for 8 bytes, since the length comes
// from the controller, or null to skip the data.
void CANMessageGet(uint32_t ui32Base, uint32_t ui32ObjID, tCANMsgObject *psMsgObject,
                   bool bClrPendingInt) {
  uint32_t ui32Cmsk = CAN_IF2CMSK_MASK | CAN_IF2CMSK_ARB | CAN_IF2CMSK_CONTROL |
                      CAN_IF2CMSK_NEWDAT | CAN_IF2CMSK_DATAA | CAN_IF2CMSK_DATAB;
  uint32_t ui32Msk1;
  uint32_t ui32Msk2;
  uint32_t ui32Arb1;
  uint32_t ui32Arb2;
  uint32_t ui32Mctl;
  uint32_t ui32Flags = 0;
  uint32_t ui32Len;
  uint32_t ui32Idx;
  uint32_t pui32Data[4];

  if (ui32ObjID > CAN_MAX_OBJECT || psMsgObject == 0) {
    return;
  }
  if (bClrPendingInt) {
    ui32Cmsk |= CAN_IF2CMSK_CLRINTPND;
  }

  CANIFWait(ui32Base + CAN_O_IF2CRQ);
  HWREG(ui32Base + CAN_O_IF2CMSK) = ui32Cmsk;
  HWREG(ui32Base + CAN_O_IF2CRQ) = ui32ObjID & CAN_IF2CRQ_MNUM_M;
  CANIFWait(ui32Base + CAN_O_IF2CRQ);

  ui32Mctl = CANReadReg(ui32Base + CAN_O_IF2MCTL);
  if (ui32Mctl & CAN_IF2MCTL_MSGLST) {
    // The lost-frame mark is cleared by writing the control word back; the
    // new-data mark this read has just cleared must stay clear.
    HWREG(ui32Base + CAN_O_IF2CMSK) = CAN_IF2CMSK_WRNRD | CAN_IF2CMSK_CONTROL;
    // INTPND is written back as read unless the caller asked for it to be cleared.
    HWREG(ui32Base + CAN_O_IF2MCTL) =
        ui32Mctl & ~(uint32_t)(CAN_IF2MCTL_MSGLST | CAN_IF2MCTL_NEWDAT |
                               (bClrPendingInt ? CAN_IF2MCTL_INTPND : 0));
    HWREG(ui32Base + CAN_O_IF2CRQ) = ui32ObjID & CAN_IF2CRQ_MNUM_M;
    CANIFWait(ui32Base + CAN_O_IF2CRQ);
    ui32Flags |= MSG_OBJ_DATA_LOST;
  }

  ui32Msk1 = CANReadReg(ui32Base + CAN_O_IF2MSK1);
  ui32Msk2 = CANReadReg(ui32Base + CAN_O_IF2MSK2);
  ui32Arb1 = CANReadReg(ui32Base + CAN_O_IF2ARB1);
  ui32Arb2 = CANReadReg(ui32Base + CAN_O_IF2ARB2);
  pui32Data[0] = CANReadReg(ui32Base + CAN_O_IF2DA1);
  pui32Data[1] = CANReadReg(ui32Base + CAN_O_IF2DA2);
  pui32Data[2] = CANReadReg(ui32Base + CAN_O_IF2DB1);
  pui32Data[3] = CANReadReg(ui32Base + CAN_O_IF2DB2);

  if (ui32Arb2 & CAN_IF2ARB2_XTD) {
    psMsgObject->ui32MsgID = ((ui32Arb2 & CAN_IF2ARB2_ID_M) << 16) | (ui32Arb1 & 0xFFFF);
    ui32Flags |= MSG_OBJ_EXTENDED_ID;
  } else {
    // A standard identifier lies in bits 12 to 2 of this register: 0x48C gives back 0x123.
    psMsgObject->ui32MsgID = ((ui32Arb2 & CAN_IF2ARB2_ID_M) >> 2) & CAN_ID11_M;
  }

  if (ui32Mctl & CAN_IF2MCTL_UMASK) {
    uint32_t ui32Mask = ((ui32Msk2 & CAN_IF2MSK2_IDMSK_M) << 16) | (ui32Msk1 & 0xFFFF);
    // Undoes the alignment made in CANMessageSet: 0x1FC00000 comes back as 0x7F0.
    psMsgObject->ui32MsgIDMask =
        (ui32Flags & MSG_OBJ_EXTENDED_ID) ? ui32Mask : ((ui32Mask >> CAN_ID11_S) & CAN_ID11_M);
    ui32Flags |= MSG_OBJ_USE_ID_FILTER;
    if (ui32Msk2 & CAN_IF2MSK2_MXTD) {
      ui32Flags |= MSG_OBJ_USE_EXT_FILTER;
    }
    if (ui32Msk2 & CAN_IF2MSK2_MDIR) {
      ui32Flags |= MSG_OBJ_USE_DIR_FILTER;
    }
  }
  if (ui32Mctl & CAN_IF2MCTL_TXIE) {
    ui32Flags |= MSG_OBJ_TX_INT_ENABLE;
  }
  if (ui32Mctl & CAN_IF2MCTL_RXIE) {
    ui32Flags |= MSG_OBJ_RX_INT_ENABLE;
  }
  // Tested on the control word read at the start, which shows the mark as it stood before the
  // transfer cleared it.
  if (ui32Mctl & CAN_IF2MCTL_NEWDAT) {
    ui32Flags |= MSG_OBJ_NEW_DATA;
  }
  if ((ui32Arb2 & CAN_IF2ARB2_DIR) && (ui32Mctl & CAN_IF2MCTL_RMTEN)) {
    ui32Flags |= MSG_OBJ_REMOTE_FRAME;
  }
  psMsgObject->ui32Flags = ui32Flags;

  // The code as the controller holds it; 9 to 15 still carry 8 bytes.
  psMsgObject->ui32MsgLen = ui32Mctl & CAN_IF2MCTL_DLC_M;
  ui32Len = psMsgObject->ui32MsgLen > 8 ? 8 : psMsgObject->ui32MsgLen;
  if (psMsgObject->pui8MsgData) {
    for (ui32Idx = 0; ui32Idx < ui32Len; ui32Idx++) {
      // Byte 3 is the upper byte of word 1: 3 / 2 is 1 and the shift is 8.
      psMsgObject->pui8MsgData[ui32Idx] =
          (uint8_t)(pui32Data[ui32Idx / 2] >> ((ui32Idx % 2) * 8));
    }
  }
}

// Zero in the second arbitration register clears MSGVAL, so the controller ignores the object; its
// mask, control word and data are not selected and stay as they were.
void CANMessageClear(uint32_t ui32Base, uint32_t ui32ObjID) {
  if (ui32ObjID > CAN_MAX_OBJECT) {
    return;
  }
  CANIFWait(ui32Base + CAN_O_IF1CRQ);
  HWREG(ui32Base + CAN_O_IF1CMSK) = CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_ARB;
  HWREG(ui32Base + CAN_O_IF1ARB1) = 0;
  HWREG(ui32Base + CAN_O_IF1ARB2) = 0;
  HWREG(ui32Base + CAN_O_IF1CRQ) = ui32ObjID & CAN_IF1CRQ_MNUM_M;
  CANIFWait(ui32Base + CAN_O_IF1CRQ);
}
