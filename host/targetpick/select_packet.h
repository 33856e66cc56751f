// The select-target packet that targetpick sends to the adapter.
#ifndef TARGETPICK_SELECT_PACKET_H
#define TARGETPICK_SELECT_PACKET_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/serial_protocol.h"

namespace targetpick {

class SelectPacket {
 public:
  // Identifier and up to SERIAL_SELECT_MAX_DATA data bytes (further ones are
  // not taken; the command line never gives more).
  SelectPacket(std::uint32_t identifier, const std::uint8_t* data, std::size_t count);

  const std::uint8_t* bytes() const { return bytes_.data(); }
  std::size_t size() const { return bytes_[SERIAL_PACKET_SIZE_OFFSET]; }

 private:
  // One spare byte beyond the largest select packet.
  std::array<std::uint8_t, SERIAL_SELECT_MAX_SIZE + 1> bytes_{};
};

}  // namespace targetpick

#endif  // TARGETPICK_SELECT_PACKET_H
