/*
 * Builds the whole packet in the constructor: the payload first, then the size and checksum, which
 * depend on it.
 */
#include "select_packet.h"

namespace targetpick {

SelectPacket::SelectPacket(std::uint32_t identifier, const std::uint8_t* data,
                           std::size_t count) {
  if (count > SERIAL_SELECT_MAX_DATA) count = SERIAL_SELECT_MAX_DATA;
  std::uint8_t* payload = bytes_.data() + SERIAL_PACKET_PAYLOAD_OFFSET;
  payload[0] = SERIAL_CMD_SELECT;
  for (int i = 0; i < 4; ++i) {
    // Most significant byte first: 0x1F028000 is stored as 1F 02 80 00.
    payload[SERIAL_SELECT_ID_OFFSET + i] = static_cast<std::uint8_t>(identifier >> (24 - 8 * i));
  }
  for (std::size_t i = 0; i < count; ++i) payload[SERIAL_SELECT_DATA_OFFSET + i] = data[i];

  const std::size_t payloadSize = SERIAL_SELECT_DATA_OFFSET + count;
  // Counts the header too; size() reads this byte back.
  bytes_[SERIAL_PACKET_SIZE_OFFSET] =
      static_cast<std::uint8_t>(SERIAL_PACKET_HEADER_SIZE + payloadSize);
  bytes_[SERIAL_PACKET_CHECKSUM_OFFSET] =
      SerialPacketChecksum(payload, static_cast<std::uint32_t>(payloadSize));
}

}  // namespace targetpick
