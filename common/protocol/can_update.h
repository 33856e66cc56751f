// Frames of the CAN update protocol between the relay adapter and a node's
// boot loader: 29-bit identifiers, 125 kbit/s.
#ifndef PROTOCOL_CAN_UPDATE_H
#define PROTOCOL_CAN_UPDATE_H

#define UPDATE_MSG_PING 0x1F020000       // no data; answered by an ACK frame
#define UPDATE_MSG_DOWNLOAD 0x1F020040   // address, size: 4 bytes each, LSB first
#define UPDATE_MSG_SEND_DATA 0x1F020080  // 1 to 8 image bytes
#define UPDATE_MSG_RESET 0x1F0200C0      // no data; the node resets
#define UPDATE_MSG_ACK 0x1F020100        // byte 0: 0 success, else a reason

// Byte 0 of an UPDATE_MSG_ACK frame: why the node's updater answered.
#define UPDATE_ACK_SUCCESS 0x00      // done
#define UPDATE_ACK_BAD_LENGTH 0x01   // the frame's data length is wrong for its command
#define UPDATE_ACK_BAD_RANGE 0x02    // download not at 0x1000, shorter than the two vector words or too large
#define UPDATE_ACK_NO_DOWNLOAD 0x03  // data, but no download has been accepted
#define UPDATE_ACK_OVERRUN 0x04      // data beyond the size the download announced (a duplicated frame)
#define UPDATE_ACK_FLASH_ERROR 0x05  // the flash controller failed an erase or program
#define UPDATE_ACK_BAD_IMAGE 0x06    // the complete image failed its check (byte 1: the check's result)
#define UPDATE_ACK_BAD_VECTORS 0x07  // the image's stack pointer and reset vector would never start

#endif  // PROTOCOL_CAN_UPDATE_H
