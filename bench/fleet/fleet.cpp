#include "fleet.h"

#include <algorithm>
#include <stdexcept>

namespace bench {

namespace {

// Clears a flag when a scope ends, also by an exception.
class Flag {
 public:
  explicit Flag(bool& flag) : flag_(flag) { flag_ = true; }
  ~Flag() { flag_ = false; }
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

 private:
  bool& flag_;
};

}  // namespace

Fleet::Fleet(std::uint32_t bitRate) : bitRate_(bitRate) { line(0); }

Fleet::~Fleet() = default;

Fleet::Line& Fleet::line(std::size_t index) {
  while (buses_.size() <= index) {
    Line l;
    l.bus = std::make_unique<CanBus>(busTimeline_, bitRate_);
    // Frames come only from the boards: nobody else acknowledges.
    l.bus->setPeerAcknowledges(false);
    buses_.push_back(std::move(l));
  }
  return buses_[index];
}

CanBus& Fleet::bus(std::size_t index) {
  if (index >= buses_.size()) {
    throw std::out_of_range("the fleet has no bus " + std::to_string(index));
  }
  return *buses_[index].bus;
}

FleetPort& Fleet::connect(FleetBoard& board, CanNode& controller, Line& l, const std::string& name) {
  auto port = std::make_unique<FleetPort>(board, controller, *l.bus, *this);
  l.bus->attach(*port, name);
  l.ports.push_back(port.get());
  ports_.push_back(std::move(port));
  return *ports_.back();
}

void Fleet::add(FleetBoard& board, Can1Wiring can1) {
  if (board.now() < now()) {
    throw std::logic_error("board '" + board.name() + "' joins the fleet behind the bus's time");
  }
  CanNode* second = nullptr;
  if (can1 != Can1Wiring::Off) {
    second = board.can1Node();
    if (second == nullptr) {
      throw std::logic_error("board '" + board.name() + "' has no CAN1 to put on a bus");
    }
  }
  Member m{&board, &connect(board, board.canNode(), line(0), board.name()), nullptr};
  if (second != nullptr) {
    m.can1 = &connect(board, *second, line(can1 == Can1Wiring::Same ? 0 : 1), can1Name(board.name()));
  }
  members_.push_back(m);
}

void Fleet::attach(CanNode& node, const std::string& name) {
  Line& l = line(0);
  l.bus->attach(node, name);
  l.others.push_back(&node);
}

void Fleet::detach(CanNode& node) {
  Line& l = line(0);
  l.bus->detach(node);
  l.others.erase(std::remove(l.others.begin(), l.others.end(), &node), l.others.end());
}

Picos Fleet::lookahead(std::size_t index) const {
  if (index >= buses_.size()) {
    throw std::out_of_range("the fleet has no bus " + std::to_string(index));
  }
  return lookahead(buses_[index]);
}

Picos Fleet::lookahead(const Line& l) const {
  // After a frame starts, the bus first hands anything to a node when an
  // error flag of a node at another rate destroys it, or else when the
  // shortest frame misses its acknowledgement. A node held out of traffic
  // may come back at any rate, so it counts as foreign.
  // Clocks too far apart for some pair destroy frames as a foreign rate
  // does; the fastest clock gives the shortest bits. The spread against the
  // smallest tolerance settles it for every pair at once (the test node's
  // clock is exact).
  const CanBus& bus = *l.bus;
  std::uint32_t fastest = bus.bitRate();
  bool oneRate = true;
  std::int32_t lowest = 0;
  std::int32_t highest = 0;
  auto consider = [&](const CanNode& n) {
    const std::uint32_t rate = n.busBitRate();
    fastest = std::max(fastest, rate);
    oneRate = oneRate && rate != 0 && CanBus::ratesMatch(rate, bus.bitRate());
    const std::int32_t deviation = n.clockDeviationPpm();
    lowest = std::min(lowest, deviation);
    highest = std::max(highest, deviation);
  };
  for (const FleetPort* p : l.ports) consider(*p);
  for (const CanNode* n : l.others) consider(*n);
  if (oneRate && lowest != highest) {
    std::uint32_t tolerance = CanNode::kUnlimitedTolerance;
    for (const FleetPort* p : l.ports) tolerance = std::min(tolerance, p->clockTolerancePpm());
    for (const CanNode* n : l.others) tolerance = std::min(tolerance, n->clockTolerancePpm());
    oneRate = CanBus::clocksAgree(lowest, tolerance, highest, tolerance);
  }
  const unsigned bits = oneRate ? kFirstAckErrorBits : CanBus::kDestroyedFrameBits;
  // Strictly less, so a board never stands at the moment a frame started by
  // another board ends.
  return CanBus::clockedPicos(bits, fastest, highest) - 1;
}

std::optional<Picos> Fleet::pendingChange(const Member& member) {
  std::optional<Picos> earliest = member.can0->pendingChange();
  if (member.can1 != nullptr) {
    if (const auto c = member.can1->pendingChange(); c && (!earliest || *c < *earliest)) {
      earliest = c;
    }
  }
  return earliest;
}

std::optional<Picos> Fleet::earliestChange() const {
  std::optional<Picos> earliest;
  for (const auto& p : ports_) {
    if (const auto c = p->pendingChange(); c && (!earliest || *c < *earliest)) {
      earliest = c;
    }
  }
  return earliest;
}

void Fleet::runBoard(Member& member, Picos limit, std::optional<Picos>& change) {
  FleetBoard& board = *member.board;
  bool stalled = false;
  while (true) {
    const Picos target = change ? std::min(limit, *change) : limit;
    const Picos before = board.now();
    if (before >= target || pendingChange(member)) {
      return;
    }
    running_ = &board;
    try {
      board.runUntil(target);
    } catch (...) {
      running_ = nullptr;
      throw;
    }
    running_ = nullptr;
    const std::optional<Picos> c = pendingChange(member);
    if (c && (!change || *c < *change)) {
      change = c;
    }
    if (end_ && (!change || *end_ < *change)) change = end_;
    if (board.now() == before && !c) {
      // One early return may be a yield asked for by something else; a
      // second in a row is a board that cannot move on.
      if (stalled) {
        throw std::logic_error("board '" + board.name() + "' does not advance past " +
                               std::to_string(before) + " ps");
      }
      stalled = true;
    } else {
      stalled = false;
    }
  }
}

bool Fleet::slice(Picos until) {
  Picos slowest = until;
  for (const Member& m : members_) {
    slowest = std::min(slowest, m.board->now());
  }
  std::optional<Picos> change = earliestChange();
  const std::optional<Picos> busEvent = busTimeline_.nextEventTime();
  const bool busDue = busEvent && *busEvent <= until;
  const bool changeDue = change && *change <= until;
  if (slowest >= until && !busDue && !changeDue) {
    busTimeline_.advanceTo(until);
    return false;
  }

  // A frame another board starts first reaches anyone its bus's lookahead
  // after its start, none starts while that bus is busy, and none before a
  // board asks for it: not while every board idles.
  Picos quiet = until;
  for (const Member& m : members_) {
    quiet = std::min(quiet, std::max(m.board->now(), m.board->quietUntil()));
  }
  for (const Line& l : buses_) {
    if (!l.others.empty()) quiet = std::min(quiet, slowest);  // nodes that cannot tell
  }
  Picos horizon = until;
  for (const Line& l : buses_) {
    const Picos earliestStart = std::max(quiet, l.bus->freeFrom());
    const Picos ahead = lookahead(l);
    if (earliestStart < until && until - earliestStart > ahead) horizon = std::min(horizon, earliestStart + ahead);
    // Buses share one timeline: each one's own idle arbitration is left
    // out, another's is not (with two buses that is merely cautious).
    if (const auto noticed = l.bus->nextNoticeableEvent()) horizon = std::min(horizon, *noticed);
  }
  if (change) horizon = std::min(horizon, *change);
  if (cap_) horizon = std::min(horizon, slowest + std::max<Picos>(cap_(), 1));
  ++slices_;
  end_.reset();

  for (Member& m : members_) {
    runBoard(m, horizon, change);
  }

  // Every board stands at `reached` or later; a board past it has told of
  // no change before its own time.
  const Picos reached = change ? std::min(horizon, *change) : horizon;
  Flag running(busRunning_);
  busTimeline_.advanceTo(reached);
  for (const auto& p : ports_) {
    if (const auto c = p->pendingChange(); c && *c <= reached) {
      p->deliverChange();
    }
  }
  busTimeline_.advanceTo(reached);
  return true;
}

void Fleet::endSlice(Picos when) {
  if (running_ == nullptr) return;
  if (!end_ || when < *end_) end_ = when;
  running_->yieldSoon();
}

void Fleet::runUntil(Picos until) {
  while (slice(until)) {
  }
}

bool Fleet::runUntil(const std::function<bool()>& done, Picos limit) {
  const Picos end = now() + limit;
  if (done()) return true;
  while (slice(end)) {
    if (done()) return true;
  }
  return done();
}

}  // namespace bench
