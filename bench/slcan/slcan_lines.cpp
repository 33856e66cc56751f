/*
 * Copies CAN frames field by field between the bus's type and the link's, and builds slcan text
 * and its millisecond stamp.
 */
#include "slcan_lines.h"

#include "slcan_codec.h"

namespace bench {

canlink::Frame toLinkFrame(const CanFrame& frame) {
  canlink::Frame link;
  link.id = frame.id;
  link.extended = frame.extended;
  link.remote = frame.remote;
  link.length = frame.dlc;
  link.data = frame.data;
  return link;
}

CanFrame fromLinkFrame(const canlink::Frame& frame) {
  CanFrame bus;
  bus.id = frame.id;
  bus.extended = frame.extended;
  bus.remote = frame.remote;
  bus.dlc = frame.length;
  bus.data = frame.data;
  return bus;
}

std::string formatSlcanFrame(const CanFrame& frame, std::optional<std::uint16_t> stampMillis) {
  return canlink::slcan::FrameText(toLinkFrame(frame), stampMillis);
}

// Whole milliseconds, the fraction dropped: 61500.7 ms of virtual time gives a stamp of 1500.
std::uint16_t slcanStamp(Picos t) { return static_cast<std::uint16_t>((t / picosFromMillis(1)) % 60000); }

}  // namespace bench
