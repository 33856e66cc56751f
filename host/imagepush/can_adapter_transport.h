// The update steps over an ordinary CAN adapter (slcan, SocketCAN): the PC
// puts the update frames on the bus itself and waits for each of the node's
// acknowledgements, as the relay adapter would.
#ifndef IMAGEPUSH_CAN_ADAPTER_TRANSPORT_H
#define IMAGEPUSH_CAN_ADAPTER_TRANSPORT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "canlink/frame_channel.h"
#include "canlink/link_error.h"
#include "canlink/update_session.h"
#include "transport.h"

namespace imagepush {

// What a link error means for the update, as the relay adapter's failures
// are told: the same kinds, so the same exit codes.
Failure FailureFor(canlink::ErrorKind kind);

class CanAdapterTransport : public UpdateTransport {
 public:
  explicit CanAdapterTransport(canlink::FrameChannel& channel,
                               canlink::UpdateTimeouts timeouts = {});

  void select(std::uint32_t identifier, const std::vector<std::uint8_t>& data) override;
  PingAnswer ping() override;
  void download(std::uint32_t address, std::uint32_t size) override;
  // One frame's worth: each data step is one acknowledged frame.
  std::size_t maxDataStep() const override { return canlink::kMaxFrameData; }
  void sendData(const std::uint8_t* data, const DataStep& step) override;
  ResetSeen reset() override;

 private:
  canlink::UpdateSession session_;
};

}  // namespace imagepush

#endif  // IMAGEPUSH_CAN_ADAPTER_TRANSPORT_H
