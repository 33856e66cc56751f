// The other boards of a rig, as one node on a board's own bus: it
// acknowledges while some other board's controller drives the bus at a
// matching rate, and it replays the frames the other boards got through.
#ifndef BENCH_RIG_REMOTE_PEERS_H
#define BENCH_RIG_REMOTE_PEERS_H

#include <deque>

#include "bus/can_node.h"
#include "rig_protocol.h"

namespace bench {

class RemotePeers : public CanNode {
 public:
  void update(const NodeState& state);
  void replay(const CanFrame& frame);

  std::uint32_t busBitRate() const override { return state_.bitRate; }
  bool drivesBus() const override { return state_.drivesBus; }
  bool errorPassive() const override { return false; }
  std::optional<CanFrame> frameToSend() override;
  void transmissionStarted() override {}
  void transmissionEnded(TxResult result) override;
  void frameReceived(const CanFrame&) override {}
  void receiveError() override {}

 private:
  NodeState state_;
  std::deque<CanFrame> queue_;
};

}  // namespace bench

#endif  // BENCH_RIG_REMOTE_PEERS_H
