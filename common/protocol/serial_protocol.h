// Serial command packets between the PC and the relay adapter.
//
// A packet is the size byte (whole packet length, payload length + 2), the
// checksum byte (low 8 bits of the payload sum) and the payload, command byte
// first. Multi-byte values inside payloads are big-endian. The adapter answers
// every packet with one answer byte. Shared by the adapter firmware and the PC
// tools, so it stays plain and freestanding.
#ifndef PROTOCOL_SERIAL_PROTOCOL_H
#define PROTOCOL_SERIAL_PROTOCOL_H

#include <stdint.h>

// Line settings at both ends: 115200 baud, 8 data bits, no parity, one stop bit.
#define SERIAL_BAUD_RATE 115200

// Packet layout.
#define SERIAL_PACKET_SIZE_OFFSET 0
#define SERIAL_PACKET_CHECKSUM_OFFSET 1
#define SERIAL_PACKET_PAYLOAD_OFFSET 2
#define SERIAL_PACKET_HEADER_SIZE 2
#define SERIAL_PACKET_MAX_SIZE 255  // the size field is one byte
#define SERIAL_PACKET_MAX_PAYLOAD (SERIAL_PACKET_MAX_SIZE - SERIAL_PACKET_HEADER_SIZE)

// Answer bytes, each sent on its own without size or checksum.
#define SERIAL_ACK 0xCC  // the packet arrived and its checksum matches
#define SERIAL_NAK 0x33  // the checksum does not match; the packet is dropped

// Command bytes (first payload byte).
#define SERIAL_CMD_PING 0x20        // relay a ping; result by a later status request
#define SERIAL_CMD_DOWNLOAD 0x21    // address (4 bytes), size (4 bytes)
#define SERIAL_CMD_GET_STATUS 0x23  // answered with a status reply of the last result
#define SERIAL_CMD_SEND_DATA 0x24   // 1 to 252 image bytes
#define SERIAL_CMD_RESET 0x25       // relay a reset to the selected node
#define SERIAL_CMD_SELECT 0x26      // forward one frame: identifier + 0 to 8 bytes

// Status values of the last relayed command. They reach the PC in a status
// reply, which the adapter sends after SERIAL_CMD_GET_STATUS.
#define SERIAL_STATUS_SUCCESS 0x40      // relayed and acknowledged by the node
#define SERIAL_STATUS_UNKNOWN_CMD 0x41  // command byte not known
#define SERIAL_STATUS_INVALID_CMD 0x42  // payload length wrong for the command
#define SERIAL_STATUS_NO_ACK 0x44       // the node did not acknowledge, or the frame never left
#define SERIAL_STATUS_NONE 0x45         // no command has completed since the adapter started

// Status reply: a packet of size 3 whose payload is the status byte s, so it
// reads 03 s s on the wire. The PC answers it with one byte, which the
// adapter reads and discards.
#define SERIAL_STATUS_REPLY_SIZE 3
#define SERIAL_STATUS_REPLY_STATUS_OFFSET 2

// Download payload: command byte, then two big-endian 32-bit values.
#define SERIAL_DOWNLOAD_ADDRESS_OFFSET 1
#define SERIAL_DOWNLOAD_SIZE_OFFSET 5
#define SERIAL_DOWNLOAD_MIN_PAYLOAD 9

// Send-data payload: command byte, then the image bytes.
#define SERIAL_SEND_DATA_MAX_BYTES (SERIAL_PACKET_MAX_PAYLOAD - 1)

// Select payload: command byte, identifier bits 31-24 .. 7-0, data bytes.
#define SERIAL_SELECT_ID_OFFSET 1
#define SERIAL_SELECT_DATA_OFFSET 5
#define SERIAL_SELECT_MAX_DATA 8
#define SERIAL_SELECT_MIN_SIZE (SERIAL_PACKET_HEADER_SIZE + SERIAL_SELECT_DATA_OFFSET)
#define SERIAL_SELECT_MAX_SIZE (SERIAL_SELECT_MIN_SIZE + SERIAL_SELECT_MAX_DATA)

// A select with this identifier and the single data byte 0x00 sends the
// adapter itself into the ROM's serial update instead of onto the bus; with
// any other data it is forwarded like any identifier.
#define SELF_UPDATE_ID 0xFFFFFFFFu
#define SELF_UPDATE_DATA 0x00
#define SELF_UPDATE_PAYLOAD_SIZE (SERIAL_SELECT_DATA_OFFSET + 1)

// Low 8 bits of the unsigned sum of ui32Size bytes at pui8Data (the payload
// of a packet); 0 for no bytes.
uint8_t SerialPacketChecksum(const uint8_t *pui8Data, uint32_t ui32Size);

#endif  // PROTOCOL_SERIAL_PROTOCOL_H
