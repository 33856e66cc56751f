// Frames of the CAN update protocol between the relay adapter and a node's
// boot loader: 29-bit identifiers, 125 kbit/s.
#ifndef PROTOCOL_CAN_UPDATE_H
#define PROTOCOL_CAN_UPDATE_H

#define UPDATE_MSG_PING 0x1F020000       // no data; answered by an ACK frame
#define UPDATE_MSG_DOWNLOAD 0x1F020040   // address, size: 4 bytes each, LSB first
#define UPDATE_MSG_SEND_DATA 0x1F020080  // 1 to 8 image bytes
#define UPDATE_MSG_RESET 0x1F0200C0      // no data; the node resets
#define UPDATE_MSG_ACK 0x1F020100        // byte 0: 0 success, else a reason

#endif  // PROTOCOL_CAN_UPDATE_H
