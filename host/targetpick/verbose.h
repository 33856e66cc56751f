// What targetpick tells on standard error beyond its own texts, with -v
// (the packet or frame and the answer) and -vv (also every step on the
// port and every frame sent or heard, each with its time since the start).
#ifndef TARGETPICK_VERBOSE_H
#define TARGETPICK_VERBOSE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "canlink/frame_channel.h"

namespace targetpick {

// The arguments without the verbosity options ("-v", "-vv", "--verbose",
// anywhere on the line; none of them is a hex number or a port), and the
// level they add up to, at most 2.
struct VerboseArguments {
  std::vector<char*> argv;  // argv[0] first, then the rest in order
  int level = 0;
};
VerboseArguments TakeVerboseOptions(int argc, char** argv);

// Hex bytes separated by spaces: "08 C9 26".
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);

class Verbose {
 public:
  explicit Verbose(int level);

  bool packets() const { return level_ >= 1; }
  bool steps() const { return level_ >= 2; }

  // A line at level 1 and above.
  void packet(const std::string& text) const;
  // A line with its time since the start, at level 2.
  void step(const std::string& text) const;

 private:
  void line(const std::string& text) const;

  int level_;
  std::chrono::steady_clock::time_point start_;
};

// A channel that tells every frame it sends or hears (level 2) and passes
// everything on to `inner`.
class TracingChannel : public canlink::FrameChannel {
 public:
  TracingChannel(canlink::FrameChannel& inner, const Verbose& verbose);

  void send(const canlink::Frame& frame) override;
  std::optional<canlink::Frame> receive(std::chrono::milliseconds within) override;
  canlink::Departure awaitDeparture(std::chrono::milliseconds within) override;

 private:
  canlink::FrameChannel& inner_;
  const Verbose& verbose_;
};

}  // namespace targetpick

#endif  // TARGETPICK_VERBOSE_H
