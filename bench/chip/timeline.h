// Virtual time of one board and the events scheduled on it.
#ifndef BENCH_CHIP_TIMELINE_H
#define BENCH_CHIP_TIMELINE_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace bench {

// Virtual time in picoseconds: exact for every clock and baud rate the boards
// use, and 2^64 ps is more than 200 days.
using Picos = std::uint64_t;

constexpr Picos kPicosPerSecond = 1'000'000'000'000ULL;
constexpr Picos picosFromNanos(std::uint64_t n) { return n * 1000ULL; }
constexpr Picos picosFromMicros(std::uint64_t us) { return us * 1'000'000ULL; }
constexpr Picos picosFromMillis(std::uint64_t ms) { return ms * 1'000'000'000ULL; }
constexpr Picos picosFromSeconds(double s) { return static_cast<Picos>(s * 1e12); }
constexpr double secondsFromPicos(Picos t) { return static_cast<double>(t) / 1e12; }

class Timeline {
 public:
  using Callback = std::function<void()>;
  using EventId = std::uint64_t;

  Picos now() const { return now_; }

  // Schedules cb at `when` (not before now). Events at the same time run in
  // the order they were scheduled.
  EventId at(Picos when, Callback cb);
  EventId after(Picos delay, Callback cb) { return at(now_ + delay, std::move(cb)); }

  // Removes a scheduled event; false if it already ran or was cancelled.
  bool cancel(EventId id);

  // Kept beside the list: every peripheral access asks for it.
  std::optional<Picos> nextEventTime() const {
    return events_.empty() ? std::nullopt : std::optional<Picos>(next_);
  }
  // Counts every event scheduled, cancelled or run: while it stands still,
  // so does the list of events to come.
  std::uint64_t changes() const { return changes_; }
  // The earliest event's time among those `skip` does not pass over.
  std::optional<Picos> nextEventTime(const std::function<bool(EventId)>& skip) const;

  // Runs every event due at or before `until`, each at its own time, then
  // moves now to `until`. Events scheduled meanwhile run too if they are due.
  void advanceTo(Picos until) {
    while (!events_.empty() && next_ <= until) runNextEvent();
    if (until > now_) now_ = until;
  }

  // Runs the earliest event, moving now to its time; false if none is left.
  bool runNextEvent();

 private:
  void noteNext() {
    if (!events_.empty()) next_ = events_.begin()->first.when;
  }

  struct Key {
    Picos when;
    EventId id;
    bool operator<(const Key& o) const { return when != o.when ? when < o.when : id < o.id; }
  };

  Picos now_ = 0;
  EventId nextId_ = 1;
  std::uint64_t changes_ = 0;
  Picos next_ = 0;  // the earliest event's time, while there is one
  std::map<Key, Callback> events_;
  std::map<EventId, Picos> whenById_;
};

}  // namespace bench

#endif  // BENCH_CHIP_TIMELINE_H
