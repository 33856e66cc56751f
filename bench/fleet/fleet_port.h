// The scheduler's proxy between one of a board's CAN controllers and the
// bus it is on. Toward the controller it is the medium: a change the controller
// reports while its board runs is noted with the board's time and the board
// is asked to stop, so the bus can be brought to that time before it looks.
// Toward the bus it is the node: it answers for the controller, and while a
// change of the controller lies ahead of the bus's time it answers with the
// state the controller had before that change.
#ifndef BENCH_FLEET_FLEET_PORT_H
#define BENCH_FLEET_FLEET_PORT_H

#include <cstdint>
#include <optional>

#include "bus/can_bus.h"
#include "bus/can_node.h"
#include "fleet_board.h"

namespace bench {

class FleetPort final : public CanNode, public CanMedium {
 public:
  // What the port asks of its scheduler.
  class Phase {
   public:
    virtual ~Phase() = default;
    // The bus is running its events: changes go to it at once.
    virtual bool busRunning() const = 0;
    // This board is inside runUntil.
    virtual bool boardRunning(const FleetBoard& board) const = 0;
  };

  // `controller` is one of the board's (canNode() or can1Node()).
  FleetPort(FleetBoard& board, CanNode& controller, CanBus& bus, const Phase& phase);
  ~FleetPort() override;

  FleetBoard& board() { return board_; }
  CanBus& bus() { return bus_; }
  const CanBus& bus() const { return bus_; }
  // The board time of the first change the bus has not been told of.
  std::optional<Picos> pendingChange() const { return pending_; }
  // Tells the bus of the pending change; the bus's time is the change's.
  void deliverChange();

  // CanMedium, toward the controller.
  void nodeChanged(CanNode& node) override;
  void detach(CanNode& node) override;

  // CanNode, toward the bus.
  std::uint32_t busBitRate() const override;
  bool drivesBus() const override;
  bool errorPassive() const override;
  bool acknowledgesOwnFrames() const override;
  bool holdsBusDominant() const override;
  std::int32_t clockDeviationPpm() const override;
  std::uint32_t clockTolerancePpm() const override;
  std::optional<CanFrame> frameToSend() override;
  bool hasFrameToSend() const override;
  void transmissionStarted() override;
  void arbitrationLost() override;
  void transmissionEnded(TxResult result) override;
  void frameReceived(const CanFrame& frame) override;
  void receiveError() override;

 private:
  // The controller changed after the bus's present time.
  bool ahead() const;
  // Takes the controller's state as the one the bus may rely on.
  void sync();

  FleetBoard& board_;
  CanBus& bus_;
  const Phase& phase_;
  CanNode* inner_;
  std::optional<Picos> pending_;
  // The controller's state when the bus last saw it.
  std::uint32_t rate_ = 0;
  bool drives_ = false;
  bool passive_ = false;
  bool selfAck_ = false;
  bool holdsDominant_ = false;
  std::int32_t deviation_ = 0;
  std::uint32_t tolerance_ = kUnlimitedTolerance;
};

}  // namespace bench

#endif  // BENCH_FLEET_FLEET_PORT_H
