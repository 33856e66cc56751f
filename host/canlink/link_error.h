// The one error type of the CAN link: what went wrong, in words for the
// user, and a kind a tool maps onto its exit codes.
#ifndef CANLINK_LINK_ERROR_H
#define CANLINK_LINK_ERROR_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace canlink {

enum class ErrorKind {
  kPort,               // the device or interface does not open, refuses its set-up, or fails a write
  kAdapterSilent,      // the adapter did not answer a command within its time-out
  kAdapterRefused,     // the adapter answered an error (BEL) to a frame on every try
  kNoAcknowledgement,  // the node did not acknowledge a frame within the time-out
  kNotAcknowledged,    // the node answered with a reason code, or with an empty acknowledgement
  kDuplicated,         // more acknowledgements than frames: a frame was delivered twice
};

class LinkError : public std::runtime_error {
 public:
  LinkError(ErrorKind kind, const std::string& message, std::string step = {},
            std::optional<std::uint8_t> reason = std::nullopt)
      : std::runtime_error(message), kind_(kind), step_(std::move(step)), reason_(reason) {}

  ErrorKind kind() const { return kind_; }
  // The step of the update exchange that failed ("ping", "data frame 3 ..."),
  // empty for the set-up of the channel.
  const std::string& step() const { return step_; }
  // Byte 0 of the node's acknowledgement, for kNotAcknowledged.
  std::optional<std::uint8_t> reason() const { return reason_; }

 private:
  ErrorKind kind_;
  std::string step_;
  std::optional<std::uint8_t> reason_;
};

}  // namespace canlink

#endif  // CANLINK_LINK_ERROR_H
