// One frame, or one attempt at a frame, as the bus carried it.
#ifndef BENCH_BUS_BUS_RECORD_H
#define BENCH_BUS_BUS_RECORD_H

#include <string>

#include "can_frame.h"
#include "chip/timeline.h"

namespace bench {

enum class FrameOutcome {
  Delivered,  // acknowledged and valid for every receiver at its rate
  AckError,   // nobody acknowledged; the sender sent an error frame
  Destroyed,  // an error flag (a bit error, or a node at another rate or clock) cut it short
};

const char* toString(FrameOutcome outcome);

struct BusRecord {
  CanFrame frame;
  std::string sender;        // the name the node was attached under
  std::uint32_t bitRate = 0; // the rate the sender sent at
  Picos start = 0;           // start of frame
  Picos end = 0;             // bus free again: after intermission or error frame
  FrameOutcome outcome = FrameOutcome::Delivered;
};

}  // namespace bench

#endif  // BENCH_BUS_BUS_RECORD_H
