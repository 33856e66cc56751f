#include "remote_peers.h"

namespace bench {

void RemotePeers::update(const NodeState& state) {
  const bool changed = state.bitRate != state_.bitRate || state.drivesBus != state_.drivesBus;
  state_ = state;
  if (changed) {
    notifyMedium();
  }
}

void RemotePeers::replay(const CanFrame& frame) {
  queue_.push_back(frame);
  notifyMedium();
}

std::optional<CanFrame> RemotePeers::frameToSend() {
  if (queue_.empty() || state_.bitRate == 0) {
    return std::nullopt;
  }
  return queue_.front();
}

void RemotePeers::transmissionEnded(TxResult) {
  // The frame already got through on its sender's bus: it is shown here once.
  if (!queue_.empty()) {
    queue_.pop_front();
  }
  if (!queue_.empty()) {
    notifyMedium();
  }
}

}  // namespace bench
