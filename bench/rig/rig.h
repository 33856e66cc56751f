// The bus process of a multi-board rig: starts one process per board and
// runs them in lockstep steps of virtual time shorter than the shortest
// frame, so that a frame one board sends reaches the others before they
// could have answered it. Between steps it hands each board what the
// others sent, writes the bus traces and, when asked, paces virtual time
// to the wall clock (for real tools on a board's serial port).
#ifndef BENCH_RIG_RIG_H
#define BENCH_RIG_RIG_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/trace_writer.h"
#include "host_io.h"
#include "rig_protocol.h"

namespace bench {

struct RigBoard {
  std::string name;
  std::string program;            // the board process's executable
  std::vector<std::string> args;  // besides the rig's own
};

struct RigOptions {
  Picos step = picosFromMillis(1);
  bool realtime = false;
  std::vector<TraceWriter*> traces;           // get every frame, in bus order
  std::function<void(const std::string&)> log;  // the boards' log lines
};

class Rig {
 public:
  Rig(const std::vector<RigBoard>& boards, RigOptions options);
  ~Rig();  // tells the boards to stop and waits for them
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  Picos now() const { return now_; }
  // Runs every board for a span of virtual time.
  void runFor(Picos span);
  // Runs until `done` holds after a step, or `limit` has passed.
  bool runUntil(const std::function<bool()>& done, Picos limit);

  std::uint64_t framesCarried() const { return frames_; }

 private:
  struct Member {
    std::string name;
    std::unique_ptr<ChildProcess> process;
    NodeState state;
    std::vector<TimedFrame> sentLastStep;
  };
  void step();

  RigOptions options_;
  std::vector<Member> members_;
  Picos now_ = 0;
  std::int64_t wallStart_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace bench

#endif  // BENCH_RIG_RIG_H
