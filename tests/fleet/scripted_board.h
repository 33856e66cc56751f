// A board with no processor: a CAN controller driven through its registers
// by a script of timed steps, and reactions to the frames it receives.
// On a timeline of its own it is a board for the fleet scheduler; on a
// timeline shared with other scripted boards and a bus it is the reference
// the scheduler must agree with, or another board's second controller.
#ifndef TESTS_FLEET_SCRIPTED_BOARD_H
#define TESTS_FLEET_SCRIPTED_BOARD_H

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/can_frame.h"
#include "chip/can.h"
#include "chip/peripheral.h"
#include "chip/timeline.h"
#include "fleet_board.h"

namespace fleettest {

using bench::CanFrame;
using bench::Picos;

// A frame as a board's controller handed it to the program.
struct Seen {
  CanFrame frame;
  Picos at;  // the board's time when the controller raised its interrupt
  bool operator==(const Seen& o) const { return frame == o.frame && at == o.at; }
};

class ScriptedBoard : public bench::FleetBoard {
 public:
  static constexpr std::uint32_t kRate = 125000;
  // Message objects: 1-8 transmit, 32 receives everything.
  static constexpr unsigned kReceiveObject = 32;

  // With `shared` the board lives on that timeline (reference runs);
  // otherwise on one of its own.
  explicit ScriptedBoard(std::string name, bench::Timeline* shared = nullptr);
  ~ScriptedBoard() override;

  // Steps of the script, run on the board's timeline.
  void at(Picos when, std::function<void(ScriptedBoard&)> step);
  // Leaves initialisation at 125 kbit/s with the receive object set up.
  void startAt(Picos when);
  // Asks for `frame` from transmit object `object` (1-8).
  void sendAt(Picos when, unsigned object, const CanFrame& frame);
  // Holds the controller in initialisation from `when` on.
  void stopAt(Picos when);
  // When a frame with `id` arrives, asks for `reply` `delay` later.
  void replyTo(std::uint32_t id, Picos delay, unsigned object, const CanFrame& reply);

  // Gives the board a second controller as its CAN1: `side`, a scripted
  // board on this board's timeline, whose script and frames stay its own.
  void setCan1(ScriptedBoard& side);

  // Register-level operations, for steps.
  void start();
  void send(unsigned object, const CanFrame& frame);
  void stop();

  const std::vector<Seen>& received() const { return received_; }
  // Times the transmit objects reported a frame sent and acknowledged.
  const std::vector<Picos>& sentAt() const { return sentAt_; }
  bench::CanController& can() { return *can_; }

  // FleetBoard.
  const std::string& name() const override { return name_; }
  bench::CanNode& canNode() override { return *can_; }
  bench::CanNode* can1Node() override { return can1_ != nullptr ? &can1_->can() : nullptr; }
  bench::Timeline& timeline() override { return *timeline_; }
  Picos now() const override { return timeline_->now(); }
  void runUntil(Picos until) override;
  void yieldSoon() override { yield_ = true; }
  std::uint64_t runs() const { return runs_; }

 private:
  class Clock;
  class Lines;
  void interrupt();
  // Runs `next` once the interface set's transfer (IFnCRQ BUSY) is over.
  void whenIdle(std::uint32_t crq, std::function<void()> next);
  void serve();
  void takeReceived(Picos seen);

  std::string name_;
  std::unique_ptr<bench::Timeline> own_;
  bench::Timeline* timeline_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Lines> lines_;
  std::unique_ptr<bench::ChipContext> ctx_;
  std::unique_ptr<bench::CanController> can_;
  ScriptedBoard* can1_ = nullptr;
  struct Reply {
    Picos delay;
    unsigned object;
    CanFrame frame;
  };
  std::multimap<std::uint32_t, Reply> replies_;
  std::vector<Seen> received_;
  std::vector<Picos> sentAt_;
  bool servePending_ = false;
  bool yield_ = false;
  std::uint64_t runs_ = 0;
};

}  // namespace fleettest

#endif  // TESTS_FLEET_SCRIPTED_BOARD_H
