// -v and -vv: what goes over the line, on standard error as it happens.
// Level 1 tells every packet or frame sent and every answer; level 2 puts
// the time since the start in front of each line.
#ifndef IMAGEPUSH_WIRE_TRACE_H
#define IMAGEPUSH_WIRE_TRACE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "canlink/frame_channel.h"

namespace imagepush {

class WireTrace {
 public:
  // Level 0 prints nothing.
  WireTrace(std::ostream& out, int level);

  bool on() const { return level_ > 0; }
  // "-> ping packet: 03 20 20", "<- answer: CC".
  void sent(const std::string& what, const std::uint8_t* bytes, std::size_t count);
  void received(const std::string& what, const std::uint8_t* bytes, std::size_t count);
  void line(const std::string& text);

 private:
  std::ostream& out_;
  int level_;
  std::chrono::steady_clock::time_point start_;
};

// A frame channel that tells the trace every frame through it.
class TracedChannel : public canlink::FrameChannel {
 public:
  TracedChannel(canlink::FrameChannel& inner, WireTrace& trace) : inner_(inner), trace_(trace) {}

  void send(const canlink::Frame& frame) override;
  std::optional<canlink::Frame> receive(std::chrono::milliseconds within) override;
  canlink::Departure awaitDeparture(std::chrono::milliseconds within) override;

 private:
  canlink::FrameChannel& inner_;
  WireTrace& trace_;
};

}  // namespace imagepush

#endif  // IMAGEPUSH_WIRE_TRACE_H
