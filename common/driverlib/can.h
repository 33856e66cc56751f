// CAN controller operations: set-up, bit timing, interrupts, status and the
// 32 message objects, all through the controller's registers.
#ifndef DRIVERLIB_CAN_H
#define DRIVERLIB_CAN_H

#include <stdbool.h>
#include <stdint.h>

// One frame or one message object's configuration.
typedef struct {
  uint32_t ui32MsgID;      // 11- or 29-bit identifier
  uint32_t ui32MsgIDMask;  // identifier bits compared when filtering is on
  uint32_t ui32Flags;      // MSG_OBJ_* below
  uint32_t ui32MsgLen;     // data length code; codes 9 to 15 carry 8 bytes
  uint8_t *pui8MsgData;    // 8 bytes of room for a read
} tCANMsgObject;

#define MSG_OBJ_NO_FLAGS 0x00000000
#define MSG_OBJ_TX_INT_ENABLE 0x00000001
#define MSG_OBJ_RX_INT_ENABLE 0x00000002
#define MSG_OBJ_EXTENDED_ID 0x00000004
#define MSG_OBJ_USE_ID_FILTER 0x00000008
#define MSG_OBJ_USE_DIR_FILTER 0x00000010
#define MSG_OBJ_USE_EXT_FILTER 0x00000020
#define MSG_OBJ_REMOTE_FRAME 0x00000040
#define MSG_OBJ_NEW_DATA 0x00000080
#define MSG_OBJ_DATA_LOST 0x00000100

typedef enum {
  MSG_OBJ_TYPE_TX = 0,           // sends a data frame once
  MSG_OBJ_TYPE_TX_REMOTE = 1,    // sends a remote frame once, then takes the answer
  MSG_OBJ_TYPE_RX = 2,           // receives data frames
  MSG_OBJ_TYPE_RX_REMOTE = 3,    // receives remote frames
  MSG_OBJ_TYPE_RXTX_REMOTE = 4   // answers remote frames with its data
} tMsgObjType;

typedef enum {
  CAN_INT_STS_CAUSE = 0,   // the interrupt register: 0x8000 status, else an object
  CAN_INT_STS_OBJECT = 1   // one bit per object with a pending interrupt
} tCANIntStsReg;

typedef enum {
  CAN_STS_CONTROL = 0,    // the status register
  CAN_STS_TXREQUEST = 1,  // one bit per object with a transmission pending
  CAN_STS_NEWDAT = 2,     // one bit per object holding unread data
  CAN_STS_MSGVAL = 3      // one bit per object in use
} tCANStsReg;

// CANIntEnable / CANIntDisable flags.
#define CAN_INT_MASTER 0x00000002
#define CAN_INT_STATUS 0x00000004
#define CAN_INT_ERROR 0x00000008

// CANIntStatus(CAN_INT_STS_CAUSE) value of a status interrupt; also the
// CANIntClear argument that ends one.
#define CAN_INT_INTID_STATUS 0x00008000

// CANStatusGet(CAN_STS_CONTROL) bits.
#define CAN_STATUS_BUS_OFF 0x00000080
#define CAN_STATUS_EWARN 0x00000040
#define CAN_STATUS_EPASS 0x00000020
#define CAN_STATUS_RXOK 0x00000010
#define CAN_STATUS_TXOK 0x00000008
#define CAN_STATUS_LEC_MSK 0x00000007
#define CAN_STATUS_LEC_NONE 0x00000000
#define CAN_STATUS_LEC_STUFF 0x00000001
#define CAN_STATUS_LEC_FORM 0x00000002
#define CAN_STATUS_LEC_ACK 0x00000003
#define CAN_STATUS_LEC_BIT1 0x00000004
#define CAN_STATUS_LEC_BIT0 0x00000005
#define CAN_STATUS_LEC_CRC 0x00000006
#define CAN_STATUS_LEC_MASK 0x00000007

// Holds the controller in initialisation and invalidates every message
// object, clearing their pending data and interrupts.
void CANInit(uint32_t ui32Base);
// Sets the bit timing for ui32BitRate from the controller's clock and
// returns the rate it set (0, with nothing changed, for a zero argument).
uint32_t CANBitRateSet(uint32_t ui32Base, uint32_t ui32SourceClock, uint32_t ui32BitRate);
// Takes the controller out of initialisation; other control bits stay.
void CANEnable(uint32_t ui32Base);
void CANDisable(uint32_t ui32Base);
void CANIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags);
void CANIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags);
uint32_t CANIntStatus(uint32_t ui32Base, tCANIntStsReg eIntStsReg);
// Ends the pending interrupt of object 1 to 32, or the status interrupt
// for CAN_INT_INTID_STATUS.
void CANIntClear(uint32_t ui32Base, uint32_t ui32IntClr);
// CAN_STS_CONTROL reads the status register, which ends a status
// interrupt, and then clears its TXOK/RXOK bits and marks the last error
// code "no event".
uint32_t CANStatusGet(uint32_t ui32Base, tCANStsReg eStatusReg);
// The receive and transmit error counters; true when the receive counter
// has reached error passive.
bool CANErrCntrGet(uint32_t ui32Base, uint32_t *pui32RxCount, uint32_t *pui32TxCount);
// Loads message object ui32ObjID (1 to 32; 0 is object 32). An identifier
// above 0x7FF, or MSG_OBJ_EXTENDED_ID, makes it 29-bit. At most 8 data
// bytes are taken. Object numbers above 32 are refused.
void CANMessageSet(uint32_t ui32Base, uint32_t ui32ObjID, tCANMsgObject *psMsgObject,
                   tMsgObjType eMsgType);
// Reads message object ui32ObjID into psMsgObject: identifier, flags (with
// MSG_OBJ_DATA_LOST for an overwritten frame), the data length code as the
// controller holds it, and at most 8 data bytes into pui8MsgData. The
// object's new-data mark is cleared; bClrPendingInt also ends its interrupt.
void CANMessageGet(uint32_t ui32Base, uint32_t ui32ObjID, tCANMsgObject *psMsgObject,
                   bool bClrPendingInt);
// Takes message object ui32ObjID out of use.
void CANMessageClear(uint32_t ui32Base, uint32_t ui32ObjID);

#endif  // DRIVERLIB_CAN_H
