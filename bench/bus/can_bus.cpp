/*
 * Drives the bus as a chain of timeline events. An arbitration picks who sends and fills flight_,
 * then either a destroyed frame goes straight to finish or an intact one passes through ackSlot
 * first. finish clears flight_, reports the outcome to nodes and listeners, and schedules the next
 * arbitration. While flight_ is set, new frames start no arbitration of their own, because finish
 * will look for them; busyUntil_ then holds the next start back through intermission or error
 * frame. Node callbacks can attach, detach or change nodes, so state is settled before they run.
 */
#include "can_bus.h"

#include <algorithm>
#include <stdexcept>

namespace bench {

const char* toString(FrameOutcome outcome) {
  switch (outcome) {
    case FrameOutcome::Delivered:
      return "delivered";
    case FrameOutcome::AckError:
      return "ack error";
    case FrameOutcome::Destroyed:
      return "destroyed";
  }
  return "?";
}

CanBus::CanBus(Timeline& timeline, std::uint32_t bitRate) : timeline_(timeline), bitRate_(bitRate) {
  if (bitRate == 0) {
    throw std::invalid_argument("a CAN bus needs a bit rate");
  }
}

// Pending events capture this bus, so they are cancelled here, and the timeline must outlive the
// bus. Clearing medium_ lets the nodes outlive it and be attached elsewhere.
CanBus::~CanBus() {
  if (arbitrationEvent_) {
    timeline_.cancel(*arbitrationEvent_);
  }
  if (flightEvent_) {
    timeline_.cancel(*flightEvent_);
  }
  for (Timeline::EventId id : wakeEvents_) {
    timeline_.cancel(id);
  }
  for (Attached& a : nodes_) {
    a.node->medium_ = nullptr;
  }
}

// The difference is measured against the higher rate: 500000 and 495000 match (5000 * 100 =
// 500000), 500000 and 494999 do not. Without the zero test, two nodes that are both off the bus
// would count as matching.
bool CanBus::ratesMatch(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t hi = std::max(a, b);
  const std::uint64_t lo = std::min(a, b);
  return lo != 0 && (hi - lo) * 100 <= hi;
}

// The stricter node decides: the clocks may lie apart by twice the smaller tolerance. Deviations
// of 3000 and -4000 with tolerances 5000 and 3000 are 7000 apart against a limit of 6000, so they
// disagree. The sums are done in 64 bits because doubling a large tolerance would overflow 32.
bool CanBus::clocksAgree(std::int32_t deviationA, std::uint32_t toleranceA, std::int32_t deviationB,
                         std::uint32_t toleranceB) {
  const std::int64_t apart = static_cast<std::int64_t>(deviationA) - deviationB;
  const std::int64_t limit = 2 * static_cast<std::int64_t>(std::min(toleranceA, toleranceB));
  return (apart < 0 ? -apart : apart) <= limit;
}

// A positive deviation is a fast clock and gives shorter bits: 1000000000 ps at +1000 ppm become
// 999000999 ps, rounded down. The product needs 128 bits, and the deviation must stay above
// -1000000 or the divisor is no longer positive.
Picos CanBus::clockedPicos(std::uint64_t bits, std::uint32_t rate, std::int32_t deviationPpm) {
  const Picos nominal = bitsToPicos(bits, rate);
  if (deviationPpm == 0) {
    return nominal;
  }
  return static_cast<Picos>(static_cast<unsigned __int128>(nominal) * 1000000 /
                            static_cast<std::uint64_t>(1000000 + static_cast<std::int64_t>(deviationPpm)));
}

bool CanBus::hears(const CanNode& node, const Flight& f) {
  if (!ratesMatch(node.busBitRate(), f.rate)) {
    return false;
  }
  const std::int32_t deviation = node.clockDeviationPpm();
  return deviation == f.deviation || clocksAgree(deviation, node.clockTolerancePpm(), f.deviation, f.tolerance);
}

bool CanBus::testNodeHears(const Flight& f) const {
  return peerAcknowledges_ && ratesMatch(bitRate_, f.rate) &&
         clocksAgree(0, CanNode::kUnlimitedTolerance, f.deviation, f.tolerance);
}

// Takes the sender's rate and clock as they are now, so later changes at the node do not alter
// this frame's timing. freeFrom stays 0, which arbitrate reads as "not destroyed by a collision";
// arbitrate also fills in the bits.
CanBus::Flight CanBus::flightOf(Attached& sender, const CanFrame& frame, Picos now) {
  Flight f{sender.node, {}, {}, false, sender.name, frame, sender.node->busBitRate(), now, FrameBits{}};
  f.deviation = sender.node->clockDeviationPpm();
  f.tolerance = sender.node->clockTolerancePpm();
  return f;
}

bool CanBus::sentIn(const Flight& f, const CanNode* node) const {
  return node == f.sender || std::find(f.coSenders.begin(), f.coSenders.end(), node) != f.coSenders.end() ||
         std::find(f.colliders.begin(), f.colliders.end(), node) != f.colliders.end();
}

// The pointer goes stale as soon as a node is attached or detached, so finish looks the node up
// again after a callback.
CanBus::Attached* CanBus::find(const CanNode* node) {
  for (Attached& a : nodes_) {
    if (a.node == node) {
      return &a;
    }
  }
  return nullptr;
}

// Checks come before changes, so a throw leaves node and bus as they were. The closing nodeChanged
// schedules an arbitration in case the node already has a frame waiting.
void CanBus::attach(CanNode& node, const std::string& name) {
  if (node.medium_ != nullptr) {
    throw std::logic_error("node '" + name + "' is already on a bus");
  }
  // Records tell senders apart by name alone, so a node with this name would mix its frames with
  // the test node's.
  if (name == kTestNode) {
    throw std::invalid_argument("the name '" + name + "' belongs to the test node");
  }
  for (const Attached& a : nodes_) {
    if (a.name == name) {
      throw std::invalid_argument("a node named '" + name + "' is already attached");
    }
  }
  nodes_.push_back(Attached{&node, name});
  node.medium_ = this;
  nodeChanged(node);
}

void CanBus::detach(CanNode& node) {
  const auto it = std::find_if(nodes_.begin(), nodes_.end(),
                               [&](const Attached& a) { return a.node == &node; });
  if (it == nodes_.end()) {
    return;
  }
  nodes_.erase(it);
  node.medium_ = nullptr;
  // The frame stays on the bus and is still recorded under senderName; only the pointers go, so
  // that no later event calls the departed node.
  if (flight_ && flight_->sender == &node) {
    flight_->sender = nullptr;
  }
  if (flight_) {
    for (std::vector<CanNode*>* list : {&flight_->coSenders, &flight_->colliders}) {
      list->erase(std::remove(list->begin(), list->end(), &node), list->end());
    }
  }
}

void CanBus::nodeChanged(CanNode&) {
  if (!flight_) {
    scheduleArbitration(std::max(timeline_.now(), busyUntil_));
  }
}

void CanBus::sendAt(Picos when, const CanFrame& frame) {
  validate(frame);
  if (when < timeline_.now()) {
    throw std::invalid_argument("test frame " + describe(frame) + " is due in the past");
  }
  // Frames due at the same time keep the order they were queued in.
  const auto at = std::upper_bound(testQueue_.begin(), testQueue_.end(), when,
                                   [](Picos w, const Queued& q) { return w < q.when; });
  testQueue_.insert(at, Queued{when, frame});
  // The id is known only once at() returns, yet the callback needs it to remove itself from
  // wakeEvents_. Both share this box, which is filled after the call.
  auto id = std::make_shared<Timeline::EventId>(0);
  *id = timeline_.at(when, [this, id] {
    wakeEvents_.erase(*id);
    if (!flight_) {
      scheduleArbitration(std::max(timeline_.now(), busyUntil_));
    }
  });
  wakeEvents_.insert(*id);
}

void CanBus::setRecordWindow(std::size_t count) {
  recordWindow_ = count;
  trimRecords();
}

void CanBus::trimRecords() {
  if (recordWindow_ && records_.size() > *recordWindow_) {
    records_.erase(records_.begin(), records_.end() - static_cast<std::ptrdiff_t>(*recordWindow_));
  }
}

std::vector<BusRecord> CanBus::recordsFrom(const std::string& sender) const {
  std::vector<BusRecord> out;
  for (const BusRecord& r : records_) {
    if (r.sender == sender) {
      out.push_back(r);
    }
  }
  return out;
}

std::vector<CanFrame> CanBus::deliveredFrom(const std::string& sender) const {
  std::vector<CanFrame> out;
  for (const BusRecord& r : records_) {
    if (r.sender == sender && r.outcome == FrameOutcome::Delivered) {
      out.push_back(r.frame);
    }
  }
  return out;
}

// The slot is emptied before fn runs, so fn can schedule into it again, as ackSlot does with
// flightEvent_. It is captured by reference and must outlive the event, and the caller must make
// sure no event is still pending in it.
void CanBus::schedule(Picos when, std::function<void()> fn, std::optional<Timeline::EventId>& slot) {
  slot = timeline_.at(when, [this, &slot, fn = std::move(fn)] {
    slot.reset();
    fn();
  });
}

// The queue is sorted by time, so its front is enough to check. A suspended node counts too, so
// this can say yes where arbitrate would start nothing, but not the reverse.
bool CanBus::offersAt(Picos when) const {
  if (!testQueue_.empty() && testQueue_.front().when <= when) return true;
  for (const Attached& a : nodes_) {
    if (a.node->busBitRate() != 0 && a.node->hasFrameToSend()) return true;
  }
  return false;
}

// Only the pending arbitration is ever passed over. A test frame due after it has its own wake
// event, which still shows up here.
std::optional<Picos> CanBus::nextNoticeableEvent() const {
  const bool idleArbitration = arbitrationEvent_ && !offersAt(arbitrationAt_);
  if (!idleArbitration) return timeline_.nextEventTime();
  return timeline_.nextEventTime([this](Timeline::EventId id) { return id == *arbitrationEvent_; });
}

// Keeps at most one arbitration pending, the earliest asked for: with one at 500, a request for
// 700 is dropped and one for 300 replaces it. Dropping the later one loses nothing, since
// arbitrate reschedules itself for a busy bus or a suspended node, and queued test frames bring
// their own wake events.
void CanBus::scheduleArbitration(Picos when) {
  if (arbitrationEvent_) {
    if (arbitrationAt_ <= when) {
      return;
    }
    timeline_.cancel(*arbitrationEvent_);
    arbitrationEvent_.reset();
  }
  arbitrationAt_ = when;
  schedule(when, [this] { arbitrate(); }, arbitrationEvent_);
}

void CanBus::arbitrate() {
  if (flight_) {
    return;
  }
  const Picos now = timeline_.now();
  if (now < busyUntil_) {
    scheduleArbitration(busyUntil_);
    return;
  }
  for (const Attached& a : nodes_) {
    if (a.node->holdsBusDominant()) {
      return;  // never idle: the node's release brings the bus back
    }
  }

  std::vector<std::pair<Attached*, CanFrame>> offers;
  std::optional<std::uint64_t> bestKey;
  std::optional<Picos> wakeSuspended;
  for (Attached& a : nodes_) {
    const std::uint32_t rate = a.node->busBitRate();
    if (rate == 0) {
      continue;
    }
    if (a.suspendedUntil > now) {
      // Remembers the earliest end of a suspension. It matters only if no frame goes out now;
      // otherwise finish arbitrates again anyway.
      wakeSuspended = std::min(wakeSuspended.value_or(a.suspendedUntil), a.suspendedUntil);
      continue;
    }
    std::optional<CanFrame> frame = a.node->frameToSend();
    if (!frame) {
      continue;
    }
    const std::uint64_t key = arbitrationKey(*frame);
    bestKey = std::min(bestKey.value_or(key), key);
    offers.emplace_back(&a, *frame);
  }
  // The test node offers its oldest due frame; an identical arbitration
  // field goes to the attached nodes.
  const auto due = std::find_if(testQueue_.begin(), testQueue_.end(),
                                [&](const Queued& q) { return q.when <= now; });
  // A test frame that loses here stays queued and competes again in the next arbitration.
  const bool testWins = due != testQueue_.end() && (!bestKey || arbitrationKey(due->frame) < *bestKey);

  if (!testWins && offers.empty()) {
    if (wakeSuspended) {
      scheduleArbitration(*wakeSuspended);
    }
    return;
  }
  std::vector<CanNode*> losers;
  std::vector<std::pair<Attached*, CanFrame>> rivals;
  for (auto& offer : offers) {
    if (!testWins && arbitrationKey(offer.second) == *bestKey) {
      rivals.push_back(offer);
    } else {
      losers.push_back(offer.first->node);
    }
  }
  if (testWins) {
    flight_ = Flight{nullptr, {}, {}, true, kTestNode, due->frame, bitRate_, now, FrameBits{}};
    testQueue_.erase(due);
  } else {
    collide(rivals);
  }
  // The bit counts belong to the frame that prevailed, and must be set before the spans below use
  // them. The callbacks come after flight_ is filled, so a node reporting a change from them does
  // not start a second arbitration.
  flight_->bits = frameBits(flight_->frame);
  if (flight_->sender != nullptr) {
    flight_->sender->transmissionStarted();
  }
  for (CanNode* n : flight_->coSenders) {
    n->transmissionStarted();
  }
  for (CanNode* n : flight_->colliders) {
    n->transmissionStarted();
  }
  for (CanNode* n : losers) {
    n->arbitrationLost();
  }

  const Picos start = flight_->start;
  if (flight_->freeFrom != 0) {
    // Destroyed by a bit error after arbitration (collide set the end).
    schedule(flight_->freeFrom, [this, busFree = flight_->freeFrom] { finish(FrameOutcome::Destroyed, busFree); },
             flightEvent_);
  } else if (destroyedAtStart(*flight_)) {
    // The cut-short frame takes 29 bit times whatever its length, 58 microseconds at 500 kbit/s on
    // an exact clock.
    const Picos end = start + flight_->span(kDestroyedFrameBits);
    flight_->freeFrom = end;
    schedule(end, [this, end] { finish(FrameOutcome::Destroyed, end); }, flightEvent_);
  } else {
    // Acknowledged or not is known at the ack slot; the error frame after a
    // missing acknowledgement only ends later.
    flight_->freeFrom = start + flight_->span(flight_->bits.total());
    schedule(start + flight_->span(flight_->bits.throughAckSlot()), [this] { ackSlot(); }, flightEvent_);
  }
}

// Sorts frames that tied in arbitration into one lead, co-senders with identical bits and
// colliders with other bits. freeFrom is set only if an error-active collider destroys the frame;
// otherwise it stays 0 and the lead's frame goes on as usual.
void CanBus::collide(std::vector<std::pair<Attached*, CanFrame>>& rivals) {
  const Picos now = timeline_.now();
  if (rivals.size() == 1) {
    flight_ = flightOf(*rivals[0].first, rivals[0].second, now);
    return;
  }
  // The first attached among equal frames names the attempt.
  std::vector<std::vector<std::uint8_t>> bits;
  std::size_t lead = 0;
  for (std::size_t i = 0; i < rivals.size(); ++i) {
    bits.push_back(unstuffedBits(rivals[i].second));
    // Dominant is 0, so the lexicographically smallest stream is the one the bus carries: 0,1,0
    // overrides 0,1,1. The strict comparison keeps the first attached on a tie.
    if (bits[i] < bits[lead]) {
      lead = i;
    }
  }
  flight_ = flightOf(*rivals[lead].first, rivals[lead].second, now);
  std::optional<unsigned> errorAt;
  for (std::size_t i = 0; i < rivals.size(); ++i) {
    if (i == lead) {
      continue;
    }
    if (bits[i] == bits[lead]) {
      flight_->coSenders.push_back(rivals[i].first->node);
      continue;
    }
    flight_->colliders.push_back(rivals[i].first->node);
    if (rivals[i].first->node->errorPassive()) {
      continue;  // its error flag is recessive
    }
    // Both streams are alike, stuff bits included, up to the first bit
    // that differs: the node sending recessive there reads dominant.
    const auto diff = std::mismatch(bits[i].begin(), bits[i].end(), bits[lead].begin());
    const std::vector<std::uint8_t> same(bits[i].begin(), diff.first);
    // Zero-based position of the bad bit on the wire: 20 equal bits with 2 stuff bits among them
    // give 22. With no earlier error, the bus is then free after 22 + 1 + 23 = 46 bit times.
    const unsigned bit = static_cast<unsigned>(same.size()) + countStuffBits(same);
    errorAt = std::min(errorAt.value_or(bit), bit);
  }
  if (errorAt) {
    // Its error flag follows the erroneous bit; the others' flags echo it.
    flight_->freeFrom = now + flight_->span(*errorAt + 1 + kCollisionErrorBits);
  }
}

// One active node that cannot decode the frame is enough to destroy it; nodes that are error
// passive or do not drive the bus leave it alone. The test node counts as such a node only while
// it acknowledges, and not for its own frames.
bool CanBus::destroyedAtStart(const Flight& f) {
  for (const Attached& a : nodes_) {
    if (sentIn(f, a.node)) {
      continue;
    }
    if (a.node->busBitRate() != 0 && !hears(*a.node, f) && a.node->drivesBus() && !a.node->errorPassive()) {
      return true;
    }
  }
  return !f.fromTestNode && peerAcknowledges_ && !testNodeHears(f);
}

// Splits the end of the frame into the moment nodes learn the outcome and the moment the bus is
// free. With 100 stuffed bits this runs at bit 102; an acknowledged frame finishes at 110 and
// frees the bus at 113, an unacknowledged one finishes at 103 and frees it at 120.
void CanBus::ackSlot() {
  Flight& f = *flight_;
  bool acked = (!f.fromTestNode && testNodeHears(f)) ||
               (f.sender != nullptr && f.sender->acknowledgesOwnFrames());
  for (const Attached& a : nodes_) {
    if (acked) {
      break;
    }
    if (sentIn(f, a.node)) {
      continue;
    }
    acked = a.node->busBitRate() != 0 && hears(*a.node, f) && a.node->drivesBus();
  }

  const Picos start = f.start;
  if (acked) {
    f.freeFrom = start + f.span(f.bits.total());
    schedule(start + f.span(f.bits.throughEndOfFrame()),
             [this, busFree = f.freeFrom] { finish(FrameOutcome::Delivered, busFree); }, flightEvent_);
  } else {
    // The error flag starts right after the ack delimiter.
    const unsigned detected = f.bits.throughAckDelimiter();
    f.freeFrom = start + f.span(detected + kErrorFrameBits);
    schedule(start + f.span(detected), [this, busFree = f.freeFrom] { finish(FrameOutcome::AckError, busFree); },
             flightEvent_);
  }
}

void CanBus::finish(FrameOutcome outcome, Picos busFree) {
  // The flight is moved out and busyUntil_ set before any callback, so a node that queues a frame
  // from its callback gets an arbitration at busFree.
  const Flight f = std::move(*flight_);
  flight_.reset();
  busyUntil_ = busFree;

  // Nodes may detach or change from their callbacks: work on a copy.
  std::vector<CanNode*> others;
  std::vector<bool> decodes;
  for (const Attached& a : nodes_) {
    if (!sentIn(f, a.node) && a.node->busBitRate() != 0) {
      others.push_back(a.node);
      decodes.push_back(hears(*a.node, f));
    }
  }

  const TxResult result = outcome == FrameOutcome::Delivered  ? TxResult::Ok
                          : outcome == FrameOutcome::AckError ? TxResult::AckError
                                                              : TxResult::BitError;
  std::vector<std::pair<CanNode*, TxResult>> senders;
  if (f.sender != nullptr) {
    senders.emplace_back(f.sender, result);
  }
  for (CanNode* n : f.coSenders) {
    senders.emplace_back(n, result);
  }
  // A rival with other bits saw a bit error, even where its recessive
  // error flag left the frame whole.
  for (CanNode* n : f.colliders) {
    senders.emplace_back(n, TxResult::BitError);
  }
  for (const auto& [node, ended] : senders) {
    // An earlier callback may have detached this node, and its own transmissionEnded may do so
    // too, hence the second lookup below.
    if (find(node) == nullptr) {
      continue;
    }
    node->transmissionEnded(ended);
    if (Attached* a = find(node); a != nullptr && node->errorPassive()) {
      // Error passivity is read after transmissionEnded, so an error that has just made the node
      // passive already counts. The wait starts when the bus is free, not now.
      a->suspendedUntil = busFree + f.span(kSuspendBits);
    }
  }
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (find(others[i]) == nullptr) {
      continue;
    }
    // Only a delivered frame reaches the nodes that can decode it; after an ack error or a
    // destroyed frame, these nodes see a receive error as well.
    if (outcome == FrameOutcome::Delivered && decodes[i]) {
      others[i]->frameReceived(f.frame);
    } else {
      others[i]->receiveError();
    }
  }

  const BusRecord record{f.frame, f.senderName, f.rate, f.start, busFree, outcome};
  ++recordCount_;
  if (!recordWindow_ || *recordWindow_ > 0) {
    records_.push_back(record);
    // Trimming only at twice the window spares moving the records on each frame: with a window of
    // 100 they grow to 199, and the next one cuts them back to 100.
    if (recordWindow_ && records_.size() >= 2 * *recordWindow_) trimRecords();
  }
  // A listener may add another through onFrame, which could reallocate the list during the loop.
  // The copy prevents that, and the new listener first hears the next frame.
  const std::vector<Listener> listeners = listeners_;
  for (const Listener& l : listeners) {
    l(record);
  }
  scheduleArbitration(std::max(timeline_.now(), busyUntil_));
}

}  // namespace bench
