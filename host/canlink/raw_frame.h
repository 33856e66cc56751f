// The SocketCAN frame record, in the layout of Linux's struct can_frame,
// and its conversion to and from Frame. Kept free of Linux headers so the
// conversion builds and is tested everywhere.
#ifndef CANLINK_RAW_FRAME_H
#define CANLINK_RAW_FRAME_H

#include <cstdint>
#include <optional>

#include "frame.h"

namespace canlink {

constexpr std::uint32_t kRawExtendedFlag = 0x80000000u;  // CAN_EFF_FLAG
constexpr std::uint32_t kRawRemoteFlag = 0x40000000u;    // CAN_RTR_FLAG
constexpr std::uint32_t kRawErrorFlag = 0x20000000u;     // CAN_ERR_FLAG
constexpr std::uint32_t kRawStandardMask = 0x7FFu;       // CAN_SFF_MASK
constexpr std::uint32_t kRawExtendedMask = 0x1FFFFFFFu;  // CAN_EFF_MASK

struct RawFrame {
  std::uint32_t canId = 0;  // identifier and the three flags above
  std::uint8_t length = 0;
  std::uint8_t pad = 0;
  std::uint8_t reserved0 = 0;
  std::uint8_t reserved1 = 0;
  std::uint8_t data[8] = {};
};

RawFrame ToRaw(const Frame& frame);

// Nothing for an error frame or a length past 8: neither is a frame of the
// bus's traffic.
std::optional<Frame> FromRaw(const RawFrame& raw);

// A receive filter as CAN_RAW_FILTER takes it: a frame passes when
// (its can_id & mask) == (id & mask).
struct RawFilter {
  std::uint32_t id = 0;
  std::uint32_t mask = 0;
};

// Exactly this identifier, in this format, as a data frame.
RawFilter ExactFilter(std::uint32_t id, bool extended);

// Whether a frame with this can_id passes the filter, as the kernel decides.
inline bool Passes(const RawFilter& filter, std::uint32_t canId) {
  return (canId & filter.mask) == (filter.id & filter.mask);
}

}  // namespace canlink

#endif  // CANLINK_RAW_FRAME_H
