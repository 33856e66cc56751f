// Boards of one process on one CAN bus, advanced in step with it.
//
// The bus keeps its own timeline; each board keeps its own. The scheduler
// runs the boards in slices. A slice ends no later than the bus's next event
// a node may notice (not the bus going free when nobody has a frame to send)
// and no later than the lookahead past the earliest moment a board may ask
// for a frame (the slowest board's time, or later while every board idles:
// FleetBoard::quietUntil), or past the end of the frame on the bus if that
// is later (no frame starts before it): the shortest time from the start of
// a frame to the first moment the bus hands anything to a node (a frame
// destroyed by an error flag, at the fastest rate in use). A
// board whose controller reports a change (a transmit request, a mode
// switch) is stopped right after it; the others run only to that time; then
// the bus is brought there and told, so arbitration at that time sees every
// board as it was then. Hence every frame starts at its true bit time, every
// board arbitrates bit-exactly against every other, and every board's
// timeline stands at a frame's end bit when the bus delivers it. Where
// slices end changes no result: a board stops at the first instruction
// boundary at or past a slice's end, the same boundary whichever slices led
// there.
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

class Fleet : public FleetPort::Phase {
 public:
  explicit Fleet(std::uint32_t bitRate = 125000);
  ~Fleet() override;
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Puts a board's controller on the bus under the board's name. The board
  // must outlive the fleet and stand at or after the bus's time.
  void add(FleetBoard& board);
  // Puts a node that lives on the bus's own time (an slcan adapter pumped
  // between runs) on the bus; its bit rate counts for the lookahead.
  void attach(CanNode& node, const std::string& name);
  void detach(CanNode& node);

  CanBus& bus() { return bus_; }
  const CanBus& bus() const { return bus_; }
  // The time the bus and every board have reached.
  Picos now() const { return busTimeline_.now(); }

  // Runs boards and bus up to `until`.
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
  // How far a board may run ahead of the slowest one.
  Picos lookahead() const;
  std::uint64_t slices() const { return slices_; }
  // From a callback inside a board's run (a peripheral's event at `when`,
  // the board's time): the board stops at its next instruction boundary and
  // the slice ends at `when`. Outside a board's run no slice is under way
  // and nothing happens.
  void endSlice(Picos when);
  // Ends each slice no later than `cap()` past the slowest board as well:
  // results must not depend on where slices fall, and this moves them.
  void capSlices(std::function<Picos()> cap) { cap_ = std::move(cap); }

 private:
  bool busRunning() const override { return busRunning_; }
  bool boardRunning(const FleetBoard& board) const override { return running_ == &board; }

  // One slice toward `until`; false once everything has reached it.
  bool slice(Picos until);
  std::optional<Picos> earliestChange() const;
  void runBoard(FleetPort& port, Picos limit, std::optional<Picos>& change);

  Timeline busTimeline_;
  CanBus bus_;
  std::vector<std::unique_ptr<FleetPort>> ports_;
  std::vector<CanNode*> others_;
  FleetBoard* running_ = nullptr;
  bool busRunning_ = false;
  std::optional<Picos> end_;  // asked for by endSlice()
  std::uint64_t slices_ = 0;
  std::function<Picos()> cap_;
};

}  // namespace bench

#endif  // BENCH_FLEET_FLEET_H
