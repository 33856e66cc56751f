/*
 * Writes the trace lines for packets and frames to a stream that the caller keeps alive. Packet
 * traffic comes in through sent() and received(), frame traffic through TracedChannel, which
 * passes its calls on to the channel it wraps; both end in line(), where the level decides what is
 * printed.
 */
#include "wire_trace.h"

#include <cstdio>

#include "packets.h"

namespace imagepush {
namespace {

std::string Shown(const std::uint8_t* bytes, std::size_t count) {
  return count == 0 ? "(nothing)" : HexBytes(bytes, count);
}

}  // namespace

WireTrace::WireTrace(std::ostream& out, int level)
    : out_(out), level_(level), start_(std::chrono::steady_clock::now()) {}

void WireTrace::line(const std::string& text) {
  if (level_ <= 0) return;
  if (level_ >= 2) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
    char stamp[32];
    // Seconds and the six-digit remainder: 1234567 microseconds print as "   1.234567 ".
    std::snprintf(stamp, sizeof stamp, "%4lld.%06lld ", static_cast<long long>(micros / 1000000),
                  static_cast<long long>(micros % 1000000));
    out_ << stamp;
  }
  // std::endl flushes, so a line is out before the next exchange begins.
  out_ << text << std::endl;
}

void WireTrace::sent(const std::string& what, const std::uint8_t* bytes, std::size_t count) {
  // line() tests the level as well; testing here saves building the hex text when the trace is
  // off.
  if (level_ > 0) line("-> " + what + ": " + Shown(bytes, count));
}

void WireTrace::received(const std::string& what, const std::uint8_t* bytes, std::size_t count) {
  if (level_ > 0) line("<- " + what + ": " + Shown(bytes, count));
}

void TracedChannel::send(const canlink::Frame& frame) {
  // Traced before the send, so a frame whose send throws still shows up.
  trace_.line("-> frame " + canlink::Describe(frame));
  inner_.send(frame);
}

std::optional<canlink::Frame> TracedChannel::receive(std::chrono::milliseconds within) {
  std::optional<canlink::Frame> frame = inner_.receive(within);
  // A wait that ends without a frame leaves no line.
  if (frame) trace_.line("<- frame " + canlink::Describe(*frame));
  return frame;
}

canlink::Departure TracedChannel::awaitDeparture(std::chrono::milliseconds within) {
  const canlink::Departure departure = inner_.awaitDeparture(within);
  trace_.line(departure == canlink::Departure::kLeft      ? "   the frames sent have left"
              : departure == canlink::Departure::kPending ? "   a frame sent has not left"
                                                          : "   the adapter does not tell whether frames left");
  return departure;
}

}  // namespace imagepush
