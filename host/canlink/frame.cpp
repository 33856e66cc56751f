/*
 * Builds, compares and prints CAN frames. Both factories check identifier and length before
 * filling anything in, so a frame they return fits its format. The fields stay open to later
 * changes, which is why comparison and printing cap their loops at kMaxFrameData as well as at the
 * frame's length.
 */
#include "frame.h"

#include <cstdio>
#include <stdexcept>

namespace canlink {
namespace {

void CheckIdentifier(std::uint32_t id, bool extended) {
  // The limit depends on the format: 0x800 is refused as a standard identifier but accepted as an
  // extended one.
  if (id > (extended ? kMaxExtendedId : kMaxStandardId)) {
    char text[96];
    std::snprintf(text, sizeof text, "CAN identifier 0x%X does not fit a%s frame",
                  static_cast<unsigned>(id), extended ? "n extended (29-bit)" : " standard (11-bit)");
    throw std::invalid_argument(text);
  }
}

}  // namespace

Frame Frame::make(std::uint32_t id, bool extended, const std::uint8_t* bytes, std::size_t count) {
  CheckIdentifier(id, extended);
  if (count > kMaxFrameData) {
    throw std::invalid_argument("a CAN frame carries at most 8 data bytes, not " +
                                std::to_string(count));
  }
  Frame frame;
  frame.id = id;
  frame.extended = extended;
  frame.length = static_cast<std::uint8_t>(count);
  // Bytes past count keep the zeros Frame starts with, and with a count of 0 the pointer is not
  // read.
  for (std::size_t i = 0; i < count; ++i) frame.data[i] = bytes[i];
  return frame;
}

Frame Frame::remoteRequest(std::uint32_t id, bool extended, std::uint8_t length) {
  CheckIdentifier(id, extended);
  if (length > kMaxFrameData) {
    throw std::invalid_argument("a CAN frame's length is at most 8, not " + std::to_string(length));
  }
  Frame frame;
  frame.id = id;
  frame.extended = extended;
  frame.remote = true;
  frame.length = length;
  return frame;
}

bool Frame::operator==(const Frame& other) const {
  if (id != other.id || extended != other.extended || remote != other.remote ||
      length != other.length) {
    return false;
  }
  // Remote frames are equal once their headers match; for data frames, bytes beyond length are
  // ignored.
  if (remote) return true;
  for (std::size_t i = 0; i < length && i < kMaxFrameData; ++i) {
    if (data[i] != other.data[i]) return false;
  }
  return true;
}

std::string Describe(const Frame& frame) {
  // The longest text is 8 identifier digits, the # and 16 data digits, 25 characters plus the
  // terminator. Each later print starts at used, over the previous terminator.
  char text[48];
  int used = std::snprintf(text, sizeof text, frame.extended ? "%08X#" : "%03X#",
                           static_cast<unsigned>(frame.id));
  if (frame.remote) {
    std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "R%u",
                  static_cast<unsigned>(frame.length));
    return text;
  }
  for (std::size_t i = 0; i < frame.length && i < kMaxFrameData; ++i) {
    used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "%02X",
                          static_cast<unsigned>(frame.data[i]));
  }
  return text;
}

}  // namespace canlink
