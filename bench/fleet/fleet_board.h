// What the fleet scheduler needs of a board: its own timeline, its CAN
// controllers, and a way to run it for a while and stop it early.
#ifndef BENCH_FLEET_FLEET_BOARD_H
#define BENCH_FLEET_FLEET_BOARD_H

#include <string>

#include "bus/can_node.h"
#include "chip/timeline.h"

namespace bench {

class FleetBoard {
 public:
  virtual ~FleetBoard() = default;

  virtual const std::string& name() const = 0;
  // The board's controller; the scheduler puts it on the bus through a
  // proxy, so it must not be attached to anything else.
  virtual CanNode& canNode() = 0;
  // The board's second controller (CAN1), where it has one; the scheduler
  // puts it on a bus only when asked to, under the same rule.
  virtual CanNode* can1Node() { return nullptr; }
  virtual Timeline& timeline() = 0;
  // The board's time: its timeline's, or a little past it while the
  // processor is inside an instruction.
  virtual Picos now() const = 0;

  // Runs the board until its time reaches `until`. May return earlier after
  // yieldSoon(); a board whose processor has stopped for good still moves its
  // peripherals' time on.
  virtual void runUntil(Picos until) = 0;
  // From a model callback inside runUntil: end the run at the next
  // instruction boundary, once the events due by then have run (so a
  // request of the other controller at the same moment is not left behind).
  virtual void yieldSoon() = 0;
  // Between runs: the time before which the board certainly asks nothing
  // new of its controller (no frame, no mode switch) unless the bus hands
  // it something; now() when it cannot tell.
  virtual Picos quietUntil() const { return now(); }
};

}  // namespace bench

#endif  // BENCH_FLEET_FLEET_BOARD_H
