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

Fleet::Fleet(std::uint32_t bitRate) : bus_(busTimeline_, bitRate) {
  // Frames come only from the boards: nobody else acknowledges.
  bus_.setPeerAcknowledges(false);
}

Fleet::~Fleet() = default;

void Fleet::add(FleetBoard& board) {
  if (board.now() < now()) {
    throw std::logic_error("board '" + board.name() + "' joins the fleet behind the bus's time");
  }
  auto port = std::make_unique<FleetPort>(board, bus_, *this);
  bus_.attach(*port, board.name());
  ports_.push_back(std::move(port));
}

void Fleet::attach(CanNode& node, const std::string& name) {
  bus_.attach(node, name);
  others_.push_back(&node);
}

void Fleet::detach(CanNode& node) {
  bus_.detach(node);
  others_.erase(std::remove(others_.begin(), others_.end(), &node), others_.end());
}

Picos Fleet::lookahead() const {
  // After a frame starts, the bus first hands anything to a node when an
  // error flag of a node at another rate destroys it, or else when the
  // shortest frame misses its acknowledgement. A node held out of traffic
  // may come back at any rate, so it counts as foreign.
  // Clocks too far apart for some pair destroy frames as a foreign rate
  // does; the fastest clock gives the shortest bits. The spread against the
  // smallest tolerance settles it for every pair at once (the test node's
  // clock is exact).
  std::uint32_t fastest = bus_.bitRate();
  bool oneRate = true;
  std::int32_t lowest = 0;
  std::int32_t highest = 0;
  auto consider = [&](const CanNode& n) {
    const std::uint32_t rate = n.busBitRate();
    fastest = std::max(fastest, rate);
    oneRate = oneRate && rate != 0 && CanBus::ratesMatch(rate, bus_.bitRate());
    const std::int32_t deviation = n.clockDeviationPpm();
    lowest = std::min(lowest, deviation);
    highest = std::max(highest, deviation);
  };
  for (const auto& p : ports_) consider(*p);
  for (const CanNode* n : others_) consider(*n);
  if (oneRate && lowest != highest) {
    std::uint32_t tolerance = CanNode::kUnlimitedTolerance;
    for (const auto& p : ports_) tolerance = std::min(tolerance, p->clockTolerancePpm());
    for (const CanNode* n : others_) tolerance = std::min(tolerance, n->clockTolerancePpm());
    oneRate = CanBus::clocksAgree(lowest, tolerance, highest, tolerance);
  }
  const unsigned bits = oneRate ? kFirstAckErrorBits : CanBus::kDestroyedFrameBits;
  // Strictly less, so a board never stands at the moment a frame started by
  // another board ends.
  return CanBus::clockedPicos(bits, fastest, highest) - 1;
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

void Fleet::runBoard(FleetPort& port, Picos limit, std::optional<Picos>& change) {
  FleetBoard& board = port.board();
  bool stalled = false;
  while (true) {
    const Picos target = change ? std::min(limit, *change) : limit;
    const Picos before = board.now();
    if (before >= target || port.pendingChange()) {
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
    if (const auto c = port.pendingChange(); c && (!change || *c < *change)) {
      change = c;
    }
    if (end_ && (!change || *end_ < *change)) change = end_;
    if (board.now() == before && !port.pendingChange()) {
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
  for (const auto& p : ports_) {
    slowest = std::min(slowest, p->board().now());
  }
  std::optional<Picos> change = earliestChange();
  const std::optional<Picos> busEvent = busTimeline_.nextEventTime();
  const bool busDue = busEvent && *busEvent <= until;
  const bool changeDue = change && *change <= until;
  if (slowest >= until && !busDue && !changeDue) {
    busTimeline_.advanceTo(until);
    return false;
  }

  // A frame another board starts first reaches anyone `lookahead()` after
  // its start, none starts while the bus is busy, and none before a board
  // asks for it: not while every board idles.
  Picos quiet = until;
  for (const auto& p : ports_) {
    quiet = std::min(quiet, std::max(p->board().now(), p->board().quietUntil()));
  }
  if (!others_.empty()) quiet = std::min(quiet, slowest);  // nodes that cannot tell
  const Picos earliestStart = std::max(quiet, bus_.freeFrom());
  const Picos ahead = lookahead();
  Picos horizon = earliestStart >= until || until - earliestStart <= ahead ? until : earliestStart + ahead;
  if (const auto noticed = bus_.nextNoticeableEvent()) horizon = std::min(horizon, *noticed);
  if (change) horizon = std::min(horizon, *change);
  if (cap_) horizon = std::min(horizon, slowest + std::max<Picos>(cap_(), 1));
  ++slices_;
  end_.reset();

  for (const auto& p : ports_) {
    runBoard(*p, horizon, change);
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
