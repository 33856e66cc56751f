// The CAN half of the bridge: CAN0 at 1 Mbit/s, frames with identifier
// 0x101 into g_sCANBuffer, controller status into g_ui32ErrFlag.
#ifndef TWINPIPE_TWINPIPE_BUS_H
#define TWINPIPE_TWINPIPE_BUS_H

// Brings CAN0 up on PE4/PE5 and arms receive object 2. Needs the system
// clock set; interrupts stay masked by the caller until the queues exist.
void InitCAN0(void);

// Interrupt 55 (vector table only).
void CAN0IntHandler(void);

// Clears the controller-status bits 0 to 7 of g_ui32ErrFlag; main context
// only.
void CANErrorHandler(void);

#endif  // TWINPIPE_TWINPIPE_BUS_H
