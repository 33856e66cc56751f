/*
 * Packs a Frame into the kernel's record and back, with format and remote request held as flag
 * bits in canId, and builds receive filters from the same masks. The functions share no state and
 * can be called in any order.
 */
#include "raw_frame.h"

namespace canlink {

RawFrame ToRaw(const Frame& frame) {
  RawFrame raw;
  // Masking first keeps stray high bits out of the flags: a standard id of 0x801 becomes 0x001.
  raw.canId = frame.extended ? ((frame.id & kRawExtendedMask) | kRawExtendedFlag)
                             : (frame.id & kRawStandardMask);
  if (frame.remote) raw.canId |= kRawRemoteFlag;
  raw.length = frame.length > kMaxFrameData ? kMaxFrameData : frame.length;
  // A remote frame states a length but carries no data, so its data bytes stay zero.
  if (!frame.remote) {
    for (std::uint8_t i = 0; i < raw.length; ++i) raw.data[i] = frame.data[i];
  }
  return raw;
}

std::optional<Frame> FromRaw(const RawFrame& raw) {
  if ((raw.canId & kRawErrorFlag) != 0 || raw.length > kMaxFrameData) return std::nullopt;
  Frame frame;
  frame.extended = (raw.canId & kRawExtendedFlag) != 0;
  frame.id = raw.canId & (frame.extended ? kRawExtendedMask : kRawStandardMask);
  frame.remote = (raw.canId & kRawRemoteFlag) != 0;
  frame.length = raw.length;
  if (!frame.remote) {
    for (std::uint8_t i = 0; i < raw.length; ++i) frame.data[i] = raw.data[i];
  }
  return frame;
}

RawFilter ExactFilter(std::uint32_t id, bool extended) {
  RawFilter filter;
  if (extended) {
    filter.id = (id & kRawExtendedMask) | kRawExtendedFlag;
    // With the flag bits in the mask, a standard or remote frame of the same number does not pass.
    filter.mask = kRawExtendedMask | kRawExtendedFlag | kRawRemoteFlag;
  } else {
    filter.id = id & kRawStandardMask;
    filter.mask = kRawStandardMask | kRawExtendedFlag | kRawRemoteFlag;
  }
  return filter;
}

}  // namespace canlink
