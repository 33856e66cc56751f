// Boards of one process on one or two CAN buses, advanced in step with them.
//
// Bus 0 carries every board's CAN0; a board's CAN1 can join it or sit on
// bus 1. The buses keep their events on one timeline of their own; each
// board keeps its own. The scheduler runs the boards in slices. A slice
// ends no later than the buses' next event a node may notice (not a bus
// going free when nobody has a frame to send) and, for each bus, no later
// than its lookahead past the earliest moment a board may ask for a frame
// (the slowest board's time, or later while every board idles:
// FleetBoard::quietUntil), or past the end of the frame on that bus if that
// is later (no frame starts there before it): the shortest time from the
// start of a frame to the first moment the bus hands anything to a node (a
// frame destroyed by an error flag, at the fastest rate in use on it). A
// board one of whose controllers reports a change (a transmit request, a
// mode switch) is stopped right after it; the others run only to that time;
// then the buses are brought there and told, so arbitration at that time
// sees every board as it was then. Hence every frame starts at its true bit
// time, every board arbitrates bit-exactly against every other, and every
// board's timeline stands at a frame's end bit when its bus delivers it.
// Where slices end changes no result: a board stops at the first
// instruction boundary at or past a slice's end, the same boundary whichever
// slices led there.
#ifndef BENCH_FLEET_FLEET_H
#define BENCH_FLEET_FLEET_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus/can_bus.h"
#include "chip/timeline.h"
#include "fleet_board.h"
#include "fleet_port.h"

namespace bench {

// Where a board's CAN1 is wired.
enum class Can1Wiring {
  Off,     // on no bus
  Same,    // on bus 0, with the CAN0s (and its own board's CAN0)
  Second,  // on bus 1
};

class Fleet : public FleetPort::Phase {
 public:
  // Both buses' test node runs at `bitRate`.
  explicit Fleet(std::uint32_t bitRate = 125000);
  ~Fleet() override;
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Puts a board's CAN0 on bus 0 under the board's name, and its CAN1 where
  // `can1` says under can1Name(). The board must outlive the fleet and stand
  // at or after the buses' time; a board without CAN1 takes Off only.
  void add(FleetBoard& board, Can1Wiring can1 = Can1Wiring::Off);
  static std::string can1Name(const std::string& board) { return board + ".can1"; }
  // Puts a node that lives on the buses' own time (an slcan adapter pumped
  // between runs) on bus 0; its bit rate counts for the lookahead.
  void attach(CanNode& node, const std::string& name);
  void detach(CanNode& node);

  CanBus& bus() { return *buses_.front().bus; }
  const CanBus& bus() const { return *buses_.front().bus; }
  // Bus 0, or bus 1 once a board's CAN1 is on it; std::out_of_range otherwise.
  CanBus& bus(std::size_t index);
  std::size_t busCount() const { return buses_.size(); }
  // The time the buses and every board have reached.
  Picos now() const { return busTimeline_.now(); }

  // Runs boards and buses up to `until`.
  void runUntil(Picos until);
  void runFor(Picos span) { runUntil(now() + span); }
  // Runs until `done` holds (checked after every slice) or `limit` of time
  // has passed; returns whether it held. A callback that makes `done` hold
  // inside a board's run calls endSlice(), so the caller's next step comes
  // at a time that does not depend on where slices fall.
  bool runUntil(const std::function<bool()>& done, Picos limit);

  // Start of frame to the end of the ack delimiter of the shortest frame
  // (standard, no data): where a missing acknowledgement is detected.
  static constexpr unsigned kFirstAckErrorBits = 34 + 3;
  std::uint64_t slices() const { return slices_; }
  // How far past the earliest moment a frame may start a board may run on
  // bus `index`.
  Picos lookahead(std::size_t index = 0) const;
  // From a callback inside a board's run (a peripheral's event at `when`,
  // the board's time): the board stops at its next instruction boundary and
  // the slice ends at `when`. Outside a board's run no slice is under way
  // and nothing happens.
  void endSlice(Picos when);
  // Ends each slice no later than `cap()` past the slowest board as well:
  // results must not depend on where slices fall, and this moves them.
  void capSlices(std::function<Picos()> cap) { cap_ = std::move(cap); }

 private:
  // One bus and what is on it.
  struct Line {
    std::unique_ptr<CanBus> bus;
    std::vector<FleetPort*> ports;
    std::vector<CanNode*> others;
  };
  // One board and its ports.
  struct Member {
    FleetBoard* board;
    FleetPort* can0;
    FleetPort* can1;  // null while its CAN1 is on no bus
  };

  bool busRunning() const override { return busRunning_; }
  bool boardRunning(const FleetBoard& board) const override { return running_ == &board; }

  Line& line(std::size_t index);
  FleetPort& connect(FleetBoard& board, CanNode& controller, Line& line, const std::string& name);
  // How far a board may run ahead of the slowest one, for one bus.
  Picos lookahead(const Line& line) const;
  // One slice toward `until`; false once everything has reached it.
  bool slice(Picos until);
  static std::optional<Picos> pendingChange(const Member& member);
  std::optional<Picos> earliestChange() const;
  void runBoard(Member& member, Picos limit, std::optional<Picos>& change);

  Timeline busTimeline_;
  std::uint32_t bitRate_;
  std::vector<Line> buses_;  // declared before the ports, which leave them first
  std::vector<std::unique_ptr<FleetPort>> ports_;
  std::vector<Member> members_;
  FleetBoard* running_ = nullptr;
  bool busRunning_ = false;
  std::optional<Picos> end_;  // asked for by endSlice()
  std::uint64_t slices_ = 0;
  std::function<Picos()> cap_;
};

}  // namespace bench

#endif  // BENCH_FLEET_FLEET_H
