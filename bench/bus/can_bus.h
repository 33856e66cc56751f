// A CAN bus in virtual time: arbitration, acknowledgement, error frames,
// nodes at a foreign bit rate, and a test node a test can play.
//
// Every attached node takes part in arbitration; the lowest arbitration
// field wins and the frame then occupies the bus for its exact bit count at
// its sender's rate. Nodes whose arbitration fields are the same go on
// sending together: the same frame goes out once for all of them; where
// their bits differ later, a node that sends recessive and reads dominant
// has a bit error and, while error active, its error flag destroys the
// frame. A frame is acknowledged when some other node at that
// rate drives the bus (or the test node acknowledges); otherwise the sender
// sees an acknowledgement error and an error frame follows. A node at
// another rate, or whose clock differs from the sender's by more than their
// bit timings tolerate, cannot decode the traffic: it reports receive
// errors, and while it is error active its error flags destroy the frame
// for everyone. Each frame's bits last as long as its sender's clock makes
// them; the test node's clock is exact.
//
// The bus schedules its events on one timeline. Node callbacks and frame
// listeners run from those events (on a board, on the program's thread
// while the test waits).
#ifndef BENCH_BUS_CAN_BUS_H
#define BENCH_BUS_CAN_BUS_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bus_record.h"
#include "can_frame.h"
#include "can_node.h"
#include "chip/timeline.h"

namespace bench {

class CanBus : public CanMedium {
 public:
  // The name the test node's frames are recorded under.
  static constexpr const char* kTestNode = "test";
  // A frame cut short by an error flag: the bits until the foreign node
  // notices, its error flag, the other nodes' echo flags, the error
  // delimiter and intermission.
  static constexpr unsigned kDestroyedFrameBits = 6 + 6 + 6 + 8 + 3;
  // Error flag, error delimiter and intermission after an ack error.
  static constexpr unsigned kErrorFrameBits = 6 + 8 + 3;
  // An error-passive sender waits this long before it may send again.
  static constexpr unsigned kSuspendBits = 8;
  // After a bit error: error flag, the other nodes' echo flags, error
  // delimiter and intermission.
  static constexpr unsigned kCollisionErrorBits = 6 + 6 + 8 + 3;

  using Listener = std::function<void(const BusRecord&)>;

  // bitRate is the rate of the test node (the bus's other peers).
  CanBus(Timeline& timeline, std::uint32_t bitRate);
  ~CanBus() override;
  CanBus(const CanBus&) = delete;
  CanBus& operator=(const CanBus&) = delete;

  // Attaches a node under a name unique on this bus; a node is on one bus
  // at a time. The node is detached when either of the two goes away.
  void attach(CanNode& node, const std::string& name);
  void detach(CanNode& node) override;
  void nodeChanged(CanNode& node) override;

  std::uint32_t bitRate() const { return bitRate_; }
  Timeline& timeline() { return timeline_; }

  // The test node. Its frames take part in arbitration from `when` on, in
  // the order they were queued; each goes out once, acknowledged or not.
  // Throws std::invalid_argument for a malformed frame or a time past.
  void sendAt(Picos when, const CanFrame& frame);
  void send(const CanFrame& frame) { sendAt(timeline_.now(), frame); }
  // Whether the test node acknowledges other nodes' frames (it is a
  // listener at the bus rate). On by default.
  void setPeerAcknowledges(bool on) { peerAcknowledges_ = on; }
  bool peerAcknowledges() const { return peerAcknowledges_; }
  std::size_t queuedTestFrames() const { return testQueue_.size(); }

  // Called after every frame or attempt, once it has ended for its sender.
  void onFrame(Listener listener) { listeners_.push_back(std::move(listener)); }

  // The records kept, oldest first: every one since the start unless a
  // window is set. recordsFrom and deliveredFrom look at these only.
  const std::vector<BusRecord>& records() const { return records_; }
  std::vector<BusRecord> recordsFrom(const std::string& sender) const;
  // The frames a sender got through, in bus order.
  std::vector<CanFrame> deliveredFrom(const std::string& sender) const;
  // Keeps at least the last `count` records and at most twice as many, so
  // that a long run's memory stays bounded (0: none); the records kept now
  // are trimmed to it. Listeners see every record either way.
  void setRecordWindow(std::size_t count);
  // Every frame or attempt since the start, kept or not.
  std::uint64_t recordCount() const { return recordCount_; }
  // No frame on the bus and none of the test node's waiting.
  bool idle() const { return !flight_ && testQueue_.empty(); }
  // No frame starts before this: the earliest end, with intermission, of
  // the frame on the bus, or the end of the last one.
  Picos freeFrom() const { return flight_ ? flight_->freeFrom : busyUntil_; }
  // The time of the next event on the bus's timeline that a node may
  // notice: an arbitration where nobody has a frame to offer (the bus going
  // free after a frame) changes nothing for anyone. A node that gets
  // something to send tells the bus, which then arbitrates at that time.
  std::optional<Picos> nextNoticeableEvent() const;

  // Two rates within one percent of each other decode each other's frames.
  static bool ratesMatch(std::uint32_t a, std::uint32_t b);
  // Two nodes' clocks, deviations and tolerances in parts per million, are
  // close enough for their bit timings (see CanNode).
  static bool clocksAgree(std::int32_t deviationA, std::uint32_t toleranceA, std::int32_t deviationB,
                          std::uint32_t toleranceB);
  // Time of `bits` bit periods at `rate` from a clock off by deviationPpm:
  // exactly bitsToPicos at deviation 0.
  static Picos clockedPicos(std::uint64_t bits, std::uint32_t rate, std::int32_t deviationPpm);

 private:
  struct Attached {
    CanNode* node;
    std::string name;
    Picos suspendedUntil = 0;
  };
  struct Queued {
    Picos when;
    CanFrame frame;
  };
  struct Flight {
    CanNode* sender;  // nullptr for the test node or a sender detached meanwhile
    // Other nodes that sent in this attempt: the same frame bit for bit, so
    // it went out once for all of them ...
    std::vector<CanNode*> coSenders;
    // ... or, with the same arbitration field, other bits later on: they
    // hit a bit error.
    std::vector<CanNode*> colliders;
    bool fromTestNode;
    std::string senderName;
    CanFrame frame;
    std::uint32_t rate;
    Picos start;
    FrameBits bits;
    Picos freeFrom = 0;  // the bus is busy at least until then
    // The sender's clock (the test node's is exact).
    std::int32_t deviation = 0;
    std::uint32_t tolerance = CanNode::kUnlimitedTolerance;

    // Time of `bits` of this frame's bits, on its sender's clock.
    Picos span(std::uint64_t bits) const { return clockedPicos(bits, rate, deviation); }
  };

  Attached* find(const CanNode* node);
  static Flight flightOf(Attached& sender, const CanFrame& frame, Picos now);
  // Whether a node decodes the frame: its rate and its clock agree with
  // the sender's.
  static bool hears(const CanNode& node, const Flight& f);
  bool testNodeHears(const Flight& f) const;
  bool sentIn(const Flight& f, const CanNode* node) const;
  // Among frames with one arbitration field: the frame that dominates bit by
  // bit, and the earliest bit at which an error-active node sending another
  // one sees a bit error (its error flag destroys the frame).
  void collide(std::vector<std::pair<Attached*, CanFrame>>& rivals);
  void scheduleArbitration(Picos when);
  // Whether anyone could take part in an arbitration at `when`.
  bool offersAt(Picos when) const;
  void arbitrate();
  void ackSlot();
  void finish(FrameOutcome outcome, Picos busFree);
  void trimRecords();
  bool destroyedAtStart(const Flight& f);
  void schedule(Picos when, std::function<void()> fn, std::optional<Timeline::EventId>& slot);

  Timeline& timeline_;
  std::uint32_t bitRate_;
  bool peerAcknowledges_ = true;
  std::vector<Attached> nodes_;
  std::deque<Queued> testQueue_;
  std::optional<Flight> flight_;
  Picos busyUntil_ = 0;
  std::optional<Timeline::EventId> arbitrationEvent_;
  Picos arbitrationAt_ = 0;
  std::optional<Timeline::EventId> flightEvent_;
  std::set<Timeline::EventId> wakeEvents_;
  std::vector<BusRecord> records_;
  std::optional<std::size_t> recordWindow_;  // none: keep every record
  std::uint64_t recordCount_ = 0;
  std::vector<Listener> listeners_;
};

}  // namespace bench

#endif  // BENCH_BUS_CAN_BUS_H
