/*
 * Runs callbacks in order of virtual time: one map, sorted by time and then id, holds them, and a
 * second gives each id's time so that cancel can rebuild the key.
 */
#include "timeline.h"

#include <stdexcept>

namespace bench {

Timeline::EventId Timeline::at(Picos when, Callback cb) {
  if (when < now_) {
    throw std::logic_error("event scheduled in the past");
  }
  const EventId id = nextId_++;
  ++changes_;
  if (events_.empty() || when < next_) next_ = when;
  events_.emplace(Key{when, id}, std::move(cb));
  whenById_.emplace(id, when);
  return id;
}

bool Timeline::cancel(EventId id) {
  const auto it = whenById_.find(id);
  if (it == whenById_.end()) {
    return false;
  }
  events_.erase(Key{it->second, id});
  ++changes_;
  whenById_.erase(it);
  noteNext();
  return true;
}

std::optional<Picos> Timeline::nextEventTime(const std::function<bool(EventId)>& skip) const {
  for (const auto& [key, cb] : events_) {
    if (!skip(key.id)) return key.when;
  }
  return std::nullopt;
}

bool Timeline::runNextEvent() {
  if (events_.empty()) {
    return false;
  }
  // The event leaves both maps before its callback runs, so the callback can schedule or cancel
  // others, and cancelling its own id returns false.
  auto node = events_.extract(events_.begin());
  ++changes_;
  whenById_.erase(node.key().id);
  noteNext();
  now_ = node.key().when;
  node.mapped()();
  return true;
}

}  // namespace bench
