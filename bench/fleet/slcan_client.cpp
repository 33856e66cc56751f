/*
 * Plays the PC end of an slcan line: text and adapter output wait in two queues stamped with their
 * arrival in virtual time. send() and require() queue text and wait in answer(), while receive()
 * waits for a frame. Both waits go through nextEvent(), which moves the queues and runs the fleet.
 * Frames heard while an answer is awaited go to received_, which receive() empties first.
 */
#include "slcan_client.h"

#include <algorithm>

#include "link_error.h"

namespace bench {

namespace {
// How long the PC waits for the adapter's answer to a command, as the host
// tools do.
constexpr Picos kAnswerTimeout = picosFromMillis(2000);
}  // namespace

SlcanClient::SlcanClient(Fleet& fleet, Picos latency)
    : fleet_(fleet), latency_(latency), device_(line_, [&fleet] { return fleet.now(); }) {
  fleet_.attach(device_, "slcan");
  const std::optional<std::string> rate = canlink::slcan::BitRateCommand(fleet_.bus().bitRate());
  // A constructor that throws gets no destructor call, so each failure from here on detaches
  // device_ itself before the members are destroyed.
  if (!rate) {
    fleet_.detach(device_);
    throw canlink::LinkError(canlink::ErrorKind::kPort, "slcan has no command for the bus's bit rate");
  }
  try {
    require(*rate + "\r");
    require("O\r");
  } catch (...) {
    fleet_.detach(device_);
    throw;
  }
}

SlcanClient::~SlcanClient() { fleet_.detach(device_); }

void SlcanClient::write(const std::string& text) { toAdapter_.emplace_back(fleet_.now() + latency_, text); }

void SlcanClient::require(const std::string& text) {
  write(text);
  // The text ends in CR, which is cut off for the error message.
  const canlink::slcan::Event event = answer(text.substr(0, text.size() - 1));
  if (event.type != canlink::slcan::Event::Type::kOk) {
    throw canlink::LinkError(canlink::ErrorKind::kAdapterRefused, "the adapter refused " + text.substr(0, 1));
  }
}

void SlcanClient::send(const canlink::Frame& frame) {
  write(canlink::slcan::Encode(frame));
  const canlink::slcan::Event event = answer("a frame");
  if (event.type != canlink::slcan::Event::Type::kConfirmation) {
    throw canlink::LinkError(canlink::ErrorKind::kAdapterRefused,
                             "the adapter refused the frame " + canlink::Describe(frame));
  }
}

std::optional<canlink::Frame> SlcanClient::receive(std::chrono::milliseconds within) {
  // A negative wait becomes 0, since the unsigned cast would turn it into a huge one.
  const Picos until = fleet_.now() + picosFromMillis(static_cast<std::uint64_t>(std::max<std::int64_t>(0, within.count())));
  while (received_.empty()) {
    const std::optional<canlink::slcan::Event> event = nextEvent(until);
    if (!event) return std::nullopt;
    if (event->type == canlink::slcan::Event::Type::kFrame) received_.push_back(event->frame);
  }
  canlink::Frame frame = received_.front();
  received_.pop_front();
  return frame;
}

canlink::slcan::Event SlcanClient::answer(const std::string& what) {
  // The deadline is set once, so frames and malformed text do not prolong the wait.
  const Picos until = fleet_.now() + kAnswerTimeout;
  while (true) {
    const std::optional<canlink::slcan::Event> event = nextEvent(until);
    if (!event) throw canlink::LinkError(canlink::ErrorKind::kAdapterSilent, "the adapter did not answer " + what);
    if (event->type == canlink::slcan::Event::Type::kFrame) {
      received_.push_back(event->frame);
    } else if (event->type != canlink::slcan::Event::Type::kMalformed &&
               event->type != canlink::slcan::Event::Type::kOther) {
      return *event;
    }
  }
}

bool SlcanClient::serviceAdapter() {
  while (!toAdapter_.empty() && toAdapter_.front().first <= fleet_.now()) {
    line_.deliver(toAdapter_.front().second);
    toAdapter_.pop_front();
  }
  device_.pump();
  std::vector<std::uint8_t> out = line_.take();
  if (out.empty()) return false;
  toPc_.emplace_back(fleet_.now() + latency_, std::move(out));
  return true;
}

std::optional<canlink::slcan::Event> SlcanClient::nextEvent(Picos until) {
  while (true) {
    serviceAdapter();
    while (!toPc_.empty() && toPc_.front().first <= fleet_.now()) {
      std::vector<std::uint8_t>& bytes = toPc_.front().second;
      auto at = bytes.begin();
      std::optional<canlink::slcan::Event> event;
      while (at != bytes.end() && !event) event = reader_.feed(*at++);
      bytes.erase(bytes.begin(), at);
      if (bytes.empty()) toPc_.pop_front();
      if (event) return event;
    }
    // Tested after the arrivals are read, so bytes due exactly at `until` still count.
    if (fleet_.now() >= until) return std::nullopt;
    // Run to the next arrival on either side, or until the adapter writes.
    Picos next = until;
    // What is left in either queue lies after now, so the difference below stays positive. With
    // now 10, until 100 and fronts at 40 and 70, the fleet runs for at most 30.
    if (!toAdapter_.empty()) next = std::min(next, toAdapter_.front().first);
    if (!toPc_.empty()) next = std::min(next, toPc_.front().first);
    fleet_.runUntil([this] { return serviceAdapter(); }, next - fleet_.now());
  }
}

}  // namespace bench
