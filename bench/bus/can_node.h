// What a node attached to a CAN bus offers the bus, and what the bus offers
// its nodes. A controller model is one kind of node; a node of another
// board, reached through the multi-board bench, is another.
#ifndef BENCH_BUS_CAN_NODE_H
#define BENCH_BUS_CAN_NODE_H

#include <cstdint>
#include <optional>

#include "can_frame.h"

namespace bench {

class CanNode;

// How a transmission attempt ended for its sender.
enum class TxResult {
  Ok,        // sent and acknowledged
  AckError,  // nobody acknowledged
  BitError,  // another node's error flag overwrote a recessive bit
};

// The bus as its nodes see it.
class CanMedium {
 public:
  virtual ~CanMedium() = default;
  // A node has something to send, or its participation changed (left
  // initialisation, new bit rate, mode switch); the bus looks again.
  virtual void nodeChanged(CanNode& node) = 0;
  virtual void detach(CanNode& node) = 0;

 protected:
  // For a medium that stands between a node and the bus (a scheduler's
  // proxy): takes the node, or lets it go with nullptr.
  static void bind(CanNode& node, CanMedium* medium);
};

class CanNode {
 public:
  CanNode() = default;
  virtual ~CanNode();
  CanNode(const CanNode&) = delete;
  CanNode& operator=(const CanNode&) = delete;

  // The bit rate the node runs at, or 0 while it takes no part in bus
  // traffic (held in initialisation, bus-off, clock stopped, loopback).
  virtual std::uint32_t busBitRate() const = 0;
  // Whether the node drives dominant bits: it acknowledges valid frames and
  // its error flags destroy frames (false for a silent listener).
  virtual bool drivesBus() const = 0;
  // Error-passive nodes send recessive error flags and suspend after
  // transmitting.
  virtual bool errorPassive() const = 0;
  // Whether the node drives the acknowledgement of its own frames (a
  // controller in loopback receives what it sends).
  virtual bool acknowledgesOwnFrames() const { return false; }
  // Whether the node holds the bus dominant whatever the protocol says (a
  // transmit pin forced by a test mode): no frame can start meanwhile.
  virtual bool holdsBusDominant() const { return false; }
  // How far the node's clock runs off nominal, in parts per million
  // (positive: fast, shorter bits), and how far off its bit timing lets it
  // be by the oscillator tolerance conditions. Two nodes hear each other
  // while their clocks differ by no more than twice the smaller tolerance.
  // Unless a node says otherwise its clock is exact and its tolerance
  // unlimited.
  static constexpr std::uint32_t kUnlimitedTolerance = UINT32_MAX;
  virtual std::int32_t clockDeviationPpm() const { return 0; }
  virtual std::uint32_t clockTolerancePpm() const { return kUnlimitedTolerance; }

  // The frame the node would start now, if any.
  virtual std::optional<CanFrame> frameToSend() = 0;
  // Whether frameToSend() would offer a frame now, without offering it. A
  // node that cannot tell says yes: the bus then treats every arbitration
  // as one it takes part in.
  virtual bool hasFrameToSend() const { return true; }
  // The frame last offered won arbitration and is on the bus.
  virtual void transmissionStarted() = 0;
  // The frame last offered lost arbitration to another one.
  virtual void arbitrationLost() {}
  virtual void transmissionEnded(TxResult result) = 0;
  // A valid frame of another node.
  virtual void frameReceived(const CanFrame& frame) = 0;
  // Bus traffic the node could not decode (another bit rate, a destroyed
  // frame): a stuff error for a receiver.
  virtual void receiveError() = 0;

  CanMedium* medium() const { return medium_; }

 protected:
  // Tells the bus, if any, to look at this node again.
  void notifyMedium() {
    if (medium_ != nullptr) {
      medium_->nodeChanged(*this);
    }
  }

 private:
  friend class CanBus;
  friend class CanMedium;
  CanMedium* medium_ = nullptr;
};

inline void CanMedium::bind(CanNode& node, CanMedium* medium) { node.medium_ = medium; }

}  // namespace bench

#endif  // BENCH_BUS_CAN_NODE_H
