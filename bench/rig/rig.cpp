/*
 * Drives the board processes through equal steps of virtual time. Each step sends every board a
 * run message built from what the others reported last time, then collects all replies, stores
 * them for the next step and writes the carried frames to the traces. A frame therefore reaches
 * the other boards one step after it was sent.
 */
#include "rig.h"

#include <algorithm>
#include <stdexcept>

#include "bus/bus_record.h"

namespace bench {

Rig::Rig(const std::vector<RigBoard>& boards, RigOptions options) : options_(std::move(options)) {
  for (const auto& b : boards) {
    std::vector<std::string> args = b.args;
    args.push_back("--name");
    args.push_back(b.name);
    members_.push_back(Member{b.name, std::make_unique<ChildProcess>(b.program, args), {}, {}});
  }
  wallStart_ = wallNanos();
}

Rig::~Rig() {
  RunMessage quit;
  quit.quit = true;
  for (auto& m : members_) {
    try {
      m.process->channel().send(encode(quit));
    } catch (const std::runtime_error&) {
      // already gone
    }
  }
  // Waiting starts only after all have been told to quit, so the boards shut down side by side.
  for (auto& m : members_) {
    m.process->wait();
  }
}

void Rig::step() {
  now_ += options_.step;
  if (options_.realtime) {
    // Picoseconds to nanoseconds: 2 ms is 2,000,000,000 ps, or 2,000,000 ns after the start.
    sleepUntilWallNanos(wallStart_ + static_cast<std::int64_t>(now_ / 1000));
  }
  // All requests go out before any reply is read, so the boards run in parallel and all see the
  // same previous step.
  for (std::size_t i = 0; i < members_.size(); ++i) {
    RunMessage run;
    run.until = now_;
    for (std::size_t j = 0; j < members_.size(); ++j) {
      if (j == i) continue;
      const Member& other = members_[j];
      // The peers appear as one node with one rate: the first nonzero rate among the other boards
      // stands for them all.
      if (other.state.bitRate != 0 && run.peers.bitRate == 0) {
        run.peers.bitRate = other.state.bitRate;
      }
      run.peers.drivesBus = run.peers.drivesBus || (other.state.bitRate != 0 && other.state.drivesBus);
      run.frames.insert(run.frames.end(), other.sentLastStep.begin(), other.sentLastStep.end());
    }
    // The frames were appended board by board; sorting restores the order in which they started.
    std::sort(run.frames.begin(), run.frames.end(),
              [](const TimedFrame& a, const TimedFrame& b) { return a.start < b.start; });
    members_[i].process->channel().send(encode(run));
  }
  std::vector<BusRecord> carried;
  for (auto& m : members_) {
    DoneMessage done = decodeDone(m.process->channel().receive());
    m.state = done.node;
    m.sentLastStep = done.frames;
    for (const auto& f : done.frames) {
      BusRecord r;
      r.frame = f.frame;
      r.sender = m.name;
      r.bitRate = m.state.bitRate;
      r.start = f.start;
      r.end = f.end;
      carried.push_back(r);
    }
    if (options_.log) {
      for (const auto& line : done.log) options_.log(line);
    }
  }
  // Replies come in member order, so the traces need this sort to get frames by start time.
  std::sort(carried.begin(), carried.end(), [](const BusRecord& a, const BusRecord& b) { return a.start < b.start; });
  for (const auto& r : carried) {
    for (TraceWriter* t : options_.traces) t->write(r);
  }
  frames_ += carried.size();
}

void Rig::runFor(Picos span) {
  // Only whole steps are run: 1.5 ms with a 1 ms step advances 2 ms.
  const Picos end = now_ + span;
  while (now_ < end) step();
}

// The condition is tested only after a step, so a limit of 0 returns false without calling it.
bool Rig::runUntil(const std::function<bool()>& done, Picos limit) {
  const Picos end = now_ + limit;
  while (now_ < end) {
    step();
    if (done()) return true;
  }
  return false;
}

}  // namespace bench
