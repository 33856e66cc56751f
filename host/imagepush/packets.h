// The serial command packets that drive an update through the relay adapter,
// and the adapter's status reply.
#ifndef IMAGEPUSH_PACKETS_H
#define IMAGEPUSH_PACKETS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/serial_protocol.h"

namespace imagepush {

using Packet = std::vector<std::uint8_t>;

// Size byte, checksum byte and the payload (command byte first; at most
// SERIAL_PACKET_MAX_PAYLOAD bytes, longer payloads are a programming error
// and throw std::length_error).
Packet BuildPacket(const std::uint8_t* payload, std::size_t size);

// Forward one frame: the identifier big-endian, then 0 to 8 data bytes
// (more are a programming error and throw std::length_error).
Packet SelectPacket(std::uint32_t identifier, const std::vector<std::uint8_t>& data);
Packet PingPacket();
// Address and size big-endian, as the adapter reads them.
Packet DownloadPacket(std::uint32_t address, std::uint32_t size);
// 1 to SERIAL_SEND_DATA_MAX_BYTES image bytes.
Packet SendDataPacket(const std::uint8_t* data, std::size_t size);
Packet ResetPacket();
Packet GetStatusPacket();

// Whether three bytes read back form a well-made status reply 03 s s.
bool IsStatusReply(const std::uint8_t (&reply)[SERIAL_STATUS_REPLY_SIZE]);

// "03 40 40": the bytes in hex, a space between; empty for none.
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);

// The constant's name for a status byte ("SERIAL_STATUS_NO_ACK"), or
// "unknown status 0xNN".
std::string StatusName(std::uint8_t status);

}  // namespace imagepush

#endif  // IMAGEPUSH_PACKETS_H
