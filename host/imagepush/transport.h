// The one seam between the update and the way it reaches the node: the
// steps of the CAN update protocol as the node's updater sees them. The
// relay adapter's serial exchange implements it (exchange.h); a CAN adapter
// that puts the frames on the bus itself (slcan, SocketCAN) implements the
// same steps, and the update (update_session.h) runs unchanged over either.
#ifndef IMAGEPUSH_TRANSPORT_H
#define IMAGEPUSH_TRANSPORT_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace imagepush {

enum class Failure {
  kPort,             // the port or interface failed a write
  kNoAnswer,         // no answer from the adapter in time
  kNotAcknowledged,  // the adapter refused a packet on every try, or answered nonsense
  kNoStatusReply,    // the adapter's status reply did not come (whole) in time
  kBadStatusReply,   // the status reply failed its check on every try
  kStatus,           // the adapter or the node reported a failure of the step
  kNotStarted,       // after the reset the node's updater still answers
  kNoBootLoader,     // no boot loader answered a ping within the wait
  kInBootLoader,     // before a select: a node's updater already answers
  kSeveralUpdaters,  // more than one updater answered one ping
};

// What came back to one ping.
enum class PingAnswer {
  kNone,     // no updater answered
  kOne,      // one updater answered
  kSeveral,  // more than one answered the same ping (seen only over a CAN adapter)
};

// How far the reset frame is known to have got.
enum class ResetSeen {
  kLeft,   // the adapter (or the PC's interface) saw it leave for the bus
  kTaken,  // the adapter took it; it tells nothing about frames leaving
};

class UpdateFailure : public std::runtime_error {
 public:
  UpdateFailure(Failure kind, const std::string& message, std::uint8_t status = 0)
      : std::runtime_error(message), kind_(kind), status_(status) {}

  Failure kind() const { return kind_; }
  // The status the relay adapter reported, for kStatus.
  std::uint8_t status() const { return status_; }

 private:
  Failure kind_;
  std::uint8_t status_;
};

// Which part of the image a data step carries.
struct DataStep {
  std::size_t index = 1;   // from 1
  std::size_t count = 1;   // of the image's data steps
  std::size_t offset = 0;  // of its first byte in the image
  std::size_t size = 0;
  bool last() const { return index == count; }
};

// Every step throws UpdateFailure when it does not succeed.
class UpdateTransport {
 public:
  virtual ~UpdateTransport() = default;

  // Puts one frame on the bus: a 29-bit identifier and 0 to 8 bytes, for a
  // node application to hand over to its boot loader. No answer is awaited
  // from the node.
  virtual void select(std::uint32_t identifier, const std::vector<std::uint8_t>& data) = 0;

  // Who answered a ping. Nothing answering is no failure: the caller
  // decides what silence means.
  virtual PingAnswer ping() = 0;

  // Announces the image: its flash address and size.
  virtual void download(std::uint32_t address, std::uint32_t size) = 0;

  // The most image bytes one sendData() takes.
  virtual std::size_t maxDataStep() const = 0;

  // Image bytes, each acknowledged by the node before it returns.
  virtual void sendData(const std::uint8_t* data, const DataStep& step) = 0;

  // Tells the node to reset; it starts the image if its boot loader finds
  // it good. No answer is awaited from the node, but the frame must be
  // seen to go: a reset that is known not to have left throws.
  virtual ResetSeen reset() = 0;
};

}  // namespace imagepush

#endif  // IMAGEPUSH_TRANSPORT_H
