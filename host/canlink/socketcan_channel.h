// A SocketCAN interface (can0, vcan0, an slcan adapter attached with
// slcand) as a frame channel: a raw CAN socket bound to the interface.
// Linux only; elsewhere open() reports that it is not available.
#ifndef CANLINK_SOCKETCAN_CHANNEL_H
#define CANLINK_SOCKETCAN_CHANNEL_H

#include <chrono>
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
  // error frames nor its own transmissions. Throws LinkError (kPort).
  static std::unique_ptr<SocketCanChannel> open(const std::string& interfaceName,
                                                const std::vector<RawFilter>& alsoReceive = {});

  ~SocketCanChannel() override;
  SocketCanChannel(const SocketCanChannel&) = delete;
  SocketCanChannel& operator=(const SocketCanChannel&) = delete;

  // A full transmit queue is waited out for up to `sendTimeout`.
  void send(const Frame& frame) override;
  std::optional<Frame> receive(std::chrono::milliseconds within) override;

  void setSendTimeout(std::chrono::milliseconds timeout) { sendTimeout_ = timeout; }

 private:
  SocketCanChannel(int socket, std::string name);

  int socket_;
  std::string name_;
  std::chrono::milliseconds sendTimeout_{2000};
};

}  // namespace canlink

#endif  // CANLINK_SOCKETCAN_CHANNEL_H
