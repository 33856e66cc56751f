// A SocketCAN interface (can0, vcan0, an slcan adapter attached with
// slcand) as a frame channel: a raw CAN socket bound to the interface.
// Linux only; elsewhere open() reports that it is not available.
#ifndef CANLINK_SOCKETCAN_CHANNEL_H
#define CANLINK_SOCKETCAN_CHANNEL_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_channel.h"
#include "raw_frame.h"

namespace canlink {

// Whether this build has SocketCAN at all.
bool SocketCanAvailable();

class SocketCanChannel : public FrameChannel {
 public:
  // Binds a raw socket to the interface. It receives the update protocol's
  // acknowledgement frames and whatever `alsoReceive` lets through, never
  // error frames; its own transmissions come back only as the kernel's
  // confirmation that they left. Throws LinkError (kPort).
  static std::unique_ptr<SocketCanChannel> open(const std::string& interfaceName,
                                                const std::vector<RawFilter>& alsoReceive = {});

  ~SocketCanChannel() override;
  SocketCanChannel(const SocketCanChannel&) = delete;
  SocketCanChannel& operator=(const SocketCanChannel&) = delete;

  // A full transmit queue is waited out for up to `sendTimeout`.
  void send(const Frame& frame) override;
  std::optional<Frame> receive(std::chrono::milliseconds within) override;
  Departure awaitDeparture(std::chrono::milliseconds within) override;

  void setSendTimeout(std::chrono::milliseconds timeout) { sendTimeout_ = timeout; }

 private:
  SocketCanChannel(int socket, std::string name, std::vector<RawFilter> filters);
  // Reads what the socket holds, waiting until `deadline` for something:
  // a frame that passes the filters goes to heard_, a confirmation of
  // one of ours counts down unconfirmed_. False when nothing came.
  bool readOne(std::chrono::steady_clock::time_point deadline);

  int socket_;
  std::string name_;
  std::vector<RawFilter> filters_;
  std::deque<Frame> heard_;
  std::size_t unconfirmed_ = 0;  // frames written whose departure was not yet confirmed
  std::chrono::milliseconds sendTimeout_{2000};
};

}  // namespace canlink

#endif  // CANLINK_SOCKETCAN_CHANNEL_H
