// The slcan text of the PC tools (canlink) in the bench's terms: bus frames
// to and from the tools' frames, the lines the adapter writes for frames it
// receives, and their time stamps.
#ifndef BENCH_SLCAN_SLCAN_LINES_H
#define BENCH_SLCAN_SLCAN_LINES_H

#include <cstdint>
#include <optional>
#include <string>

#include "bus/can_frame.h"
#include "frame.h"

namespace bench {

// A length code above 8 stays as it is; the slcan text sends it as 8.
canlink::Frame toLinkFrame(const CanFrame& frame);
CanFrame fromLinkFrame(const canlink::Frame& frame);

// "t1232AABB", "T1F0200801FF", "r1230", "R1F0200004", plus four hex digits
// of milliseconds when a stamp is given; no CR.
std::string formatSlcanFrame(const CanFrame& frame, std::optional<std::uint16_t> stampMillis = std::nullopt);

// The stamp adapters append: milliseconds of virtual time, wrapping at 60000.
std::uint16_t slcanStamp(Picos t);

}  // namespace bench

#endif  // BENCH_SLCAN_SLCAN_LINES_H
