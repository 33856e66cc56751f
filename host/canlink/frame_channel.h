// A way to put frames on a CAN bus and hear frames from it: an slcan adapter
// on a serial port, or a SocketCAN interface.
#ifndef CANLINK_FRAME_CHANNEL_H
#define CANLINK_FRAME_CHANNEL_H

#include <chrono>
#include <optional>

#include "frame.h"

namespace canlink {

// What a channel can tell of the frames it has handed on.
enum class Departure {
  kLeft,     // every one has left for the bus
  kPending,  // one or more had not left when the wait ended
  kUnknown,  // the adapter does not report frames leaving
};

class FrameChannel {
 public:
  virtual ~FrameChannel() = default;

  // Hands the frame to the adapter and returns once the adapter has taken
  // it; throws LinkError when it does not.
  virtual void send(const Frame& frame) = 0;

  // The next frame heard on the bus, or nothing when none arrives within
  // `within`. Zero takes only what has arrived already. Throws LinkError
  // when the channel has gone away.
  virtual std::optional<Frame> receive(std::chrono::milliseconds within) = 0;

  // Waits up to `within` for every frame sent so far to leave for the bus.
  // Frames heard meanwhile stay for receive().
  virtual Departure awaitDeparture(std::chrono::milliseconds within) = 0;
};

}  // namespace canlink

#endif  // CANLINK_FRAME_CHANNEL_H
