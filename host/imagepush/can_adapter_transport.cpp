/*
 * Carries out the update's steps by passing each one to the CAN session it owns. The calls run
 * inside Guarded, so a LinkError reaches the caller as an UpdateFailure with the kind translated
 * by FailureFor.
 */
#include "can_adapter_transport.h"

namespace imagepush {
namespace {

// Runs one step, turning the link's errors into the update's. (A frame
// that cannot be built, std::invalid_argument, is the caller's to report.)
template <typename Step>
auto Guarded(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const canlink::LinkError& error) {
    // An error that carries no reason code is passed on with 0.
    throw UpdateFailure(FailureFor(error.kind()), error.what(), error.reason().value_or(0));
  }
}

}  // namespace

// Several kinds share one result: a silent adapter and a missing acknowledgement both become
// kNoAnswer, and a duplicated answer counts as kStatus.
Failure FailureFor(canlink::ErrorKind kind) {
  switch (kind) {
    case canlink::ErrorKind::kPort:
      return Failure::kPort;
    case canlink::ErrorKind::kAdapterSilent:
    case canlink::ErrorKind::kNoAcknowledgement:
      return Failure::kNoAnswer;
    case canlink::ErrorKind::kAdapterRefused:
      return Failure::kNotAcknowledged;
    case canlink::ErrorKind::kNotAcknowledged:
    case canlink::ErrorKind::kDuplicated:
      return Failure::kStatus;
  }
  return Failure::kStatus;
}

// The session keeps a reference to the channel, which must outlive this transport.
CanAdapterTransport::CanAdapterTransport(canlink::FrameChannel& channel,
                                         canlink::UpdateTimeouts timeouts)
    : session_(channel, timeouts) {}

void CanAdapterTransport::select(std::uint32_t identifier, const std::vector<std::uint8_t>& data) {
  Guarded([&] { session_.select(identifier, data); });
}

PingAnswer CanAdapterTransport::ping() {
  // probe() counts answers over the whole acknowledgement time-out, so a ping takes that long even
  // when one answer comes at once.
  const std::size_t answers = Guarded([&] { return session_.probe(); });
  return answers == 0 ? PingAnswer::kNone : answers == 1 ? PingAnswer::kOne : PingAnswer::kSeveral;
}

void CanAdapterTransport::download(std::uint32_t address, std::uint32_t size) {
  Guarded([&] { session_.download(address, size); });
}

void CanAdapterTransport::sendData(const std::uint8_t* data, const DataStep& step) {
  Guarded([&] { session_.sendData(data, step.size); });
}

ResetSeen CanAdapterTransport::reset() {
  const canlink::Departure departure = Guarded([&] { return session_.reset(); });
  // kTaken stands for a channel that cannot tell; a frame known not to have left has already
  // thrown.
  return departure == canlink::Departure::kLeft ? ResetSeen::kLeft : ResetSeen::kTaken;
}

}  // namespace imagepush
