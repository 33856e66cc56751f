/*
 * Builds the byte packets that a sender passes to the relay adapter, and checks and prints what
 * comes back. The command builders lay out a payload with the command byte first and hand it to
 * BuildPacket, which puts the size and checksum bytes in front. Nothing is sent or stored here: a
 * caller gets a finished vector, or std::length_error for a length the packet cannot hold.
 */
#include "packets.h"

#include <cstdio>
#include <stdexcept>

namespace imagepush {

Packet BuildPacket(const std::uint8_t* payload, std::size_t size) {
  if (size == 0 || size > SERIAL_PACKET_MAX_PAYLOAD) {
    throw std::length_error("a packet payload holds 1 to 253 bytes");
  }
  Packet packet;
  packet.reserve(SERIAL_PACKET_HEADER_SIZE + size);
  // The size byte counts itself and the checksum byte too, so the largest payload of 253 bytes
  // gives 255, the most one byte can hold. A lone command byte 0x20 gives 03 20 20.
  packet.push_back(static_cast<std::uint8_t>(SERIAL_PACKET_HEADER_SIZE + size));
  packet.push_back(SerialPacketChecksum(payload, static_cast<std::uint32_t>(size)));
  packet.insert(packet.end(), payload, payload + size);
  return packet;
}

namespace {

Packet CommandOnly(std::uint8_t command) { return BuildPacket(&command, 1); }

// Writes exactly four bytes, so the caller must have room for them: 0x00001000 becomes 00 00 10
// 00, whatever the byte order of the PC.
void PutBigEndian(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

Packet SelectPacket(std::uint32_t identifier, const std::vector<std::uint8_t>& data) {
  if (data.size() > SERIAL_SELECT_MAX_DATA) {
    throw std::length_error("a select packet carries 0 to 8 data bytes");
  }
  // Starts with zeros up to the data offset, so that the command and identifier can be written by
  // position and the insert below appends the data right behind them.
  std::vector<std::uint8_t> payload(SERIAL_SELECT_DATA_OFFSET);
  payload[0] = SERIAL_CMD_SELECT;
  PutBigEndian(payload.data() + SERIAL_SELECT_ID_OFFSET, identifier);
  payload.insert(payload.end(), data.begin(), data.end());
  return BuildPacket(payload.data(), payload.size());
}

Packet PingPacket() { return CommandOnly(SERIAL_CMD_PING); }

Packet DownloadPacket(std::uint32_t address, std::uint32_t size) {
  std::uint8_t payload[SERIAL_DOWNLOAD_MIN_PAYLOAD] = {SERIAL_CMD_DOWNLOAD};
  PutBigEndian(payload + SERIAL_DOWNLOAD_ADDRESS_OFFSET, address);
  PutBigEndian(payload + SERIAL_DOWNLOAD_SIZE_OFFSET, size);
  return BuildPacket(payload, sizeof payload);
}

Packet SendDataPacket(const std::uint8_t* data, std::size_t size) {
  // One byte less than BuildPacket's limit, since the command byte takes up one of the 253.
  if (size == 0 || size > SERIAL_SEND_DATA_MAX_BYTES) {
    throw std::length_error("a send-data packet carries 1 to 252 bytes");
  }
  std::vector<std::uint8_t> payload;
  payload.reserve(size + 1);
  payload.push_back(SERIAL_CMD_SEND_DATA);
  payload.insert(payload.end(), data, data + size);
  return BuildPacket(payload.data(), payload.size());
}

Packet ResetPacket() { return CommandOnly(SERIAL_CMD_RESET); }

Packet GetStatusPacket() { return CommandOnly(SERIAL_CMD_GET_STATUS); }

bool IsStatusReply(const std::uint8_t (&reply)[SERIAL_STATUS_REPLY_SIZE]) {
  // The checksum of a single byte is that byte, so comparing the two is enough: 03 40 40 passes,
  // 03 40 41 does not. The status value itself is not judged; StatusName copes with unknown ones.
  return reply[SERIAL_PACKET_SIZE_OFFSET] == SERIAL_STATUS_REPLY_SIZE &&
         reply[SERIAL_PACKET_CHECKSUM_OFFSET] == reply[SERIAL_STATUS_REPLY_STATUS_OFFSET];
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X", static_cast<unsigned>(bytes[i]));
    if (!text.empty()) text += ' ';
    text += cell;
  }
  return text;
}

std::string StatusName(std::uint8_t status) {
  switch (status) {
    case SERIAL_STATUS_SUCCESS:
      return "SERIAL_STATUS_SUCCESS";
    case SERIAL_STATUS_UNKNOWN_CMD:
      return "SERIAL_STATUS_UNKNOWN_CMD";
    case SERIAL_STATUS_INVALID_CMD:
      return "SERIAL_STATUS_INVALID_CMD";
    case SERIAL_STATUS_NO_ACK:
      return "SERIAL_STATUS_NO_ACK";
    case SERIAL_STATUS_NONE:
      return "SERIAL_STATUS_NONE";
    default: {
      // Sized by the longest text it can hold, terminator included, as a byte prints as two hex
      // digits.
      char text[sizeof "unknown status 0xFF"];
      std::snprintf(text, sizeof text, "unknown status 0x%02X", static_cast<unsigned>(status));
      return text;
    }
  }
}

}  // namespace imagepush
