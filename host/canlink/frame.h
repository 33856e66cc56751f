// One classic CAN frame as the PC side sees it, whatever adapter carries it.
#ifndef CANLINK_FRAME_H
#define CANLINK_FRAME_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace canlink {

constexpr std::uint32_t kMaxStandardId = 0x7FF;
constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
constexpr std::size_t kMaxFrameData = 8;

struct Frame {
  std::uint32_t id = 0;
  bool extended = false;
  bool remote = false;  // a remote frame has a length but no data
  std::uint8_t length = 0;
  std::array<std::uint8_t, kMaxFrameData> data{};

  // A data frame; throws std::invalid_argument for more than 8 bytes or an
  // identifier too wide for its format.
  static Frame make(std::uint32_t id, bool extended, const std::uint8_t* bytes, std::size_t count);
  static Frame remoteRequest(std::uint32_t id, bool extended, std::uint8_t length);

  bool operator==(const Frame& other) const;
  bool operator!=(const Frame& other) const { return !(*this == other); }
};

// "1F020100#00", "123#R2": the notation of candump, for messages and tests.
std::string Describe(const Frame& frame);

}  // namespace canlink

#endif  // CANLINK_FRAME_H
