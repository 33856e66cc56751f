/*
 * Keeps one board in lockstep with the bus process. serve() blocks for a request, step() feeds the
 * other boards' frames and the serial input in, runs the board to the requested time, and the
 * answer carries back what happened. Callbacks installed by the constructor gather sent frames,
 * log lines and serial output while the board runs; step() empties those buffers, so nothing is
 * reported twice.
 */
#include "board_host.h"

#include <cstdio>
#include <stdexcept>

#include "chip/can.h"
#include "chip/uart.h"

namespace bench {

namespace {
constexpr const char* kLocal = "local";

std::string stamp(Picos t) {
  char text[32];
  std::snprintf(text, sizeof text, "%12.6f s", secondsFromPicos(t));
  return text;
}
}  // namespace

BoardHostOptions parseBoardHostOptions(int argc, char** argv, std::vector<std::string>& rest) {
  BoardHostOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances the loop's own index, so the value is not parsed as an option: with --name at index
    // 1 it returns argv[2] and the loop goes on at 3.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--control-fd") {
      o.controlFd = std::stoi(value());
    } else if (a == "--uart-pty") {
      o.uartPty = value();
    } else if (a == "--name") {
      o.name = value();
    } else if (a == "--bus-rate") {
      o.busBitRate = static_cast<std::uint32_t>(std::stoul(value()));
    } else {
      rest.push_back(a);
    }
  }
  if (o.controlFd < 0) {
    throw std::invalid_argument("a board process is started by the rig (--control-fd missing)");
  }
  return o;
}

// The members are initialised in declaration order: options_ must precede channel_ and bus_, which
// read it after the parameter has been moved from.
BoardHost::BoardHost(Board& board, BoardHostOptions options)
    : board_(board),
      options_(std::move(options)),
      channel_(options_.controlFd),
      bus_(board.chip().timeline(), options_.busBitRate) {
  bus_.attach(board_.chip().can0(), kLocal);
  bus_.attach(peers_, "peers");
  bus_.setPeerAcknowledges(false);  // only the other boards acknowledge
  bus_.onFrame([this](const BusRecord& r) {
    // Frames replayed for the peers pass this listener too; without the sender test they would go
    // back as this board's own.
    if (r.sender == kLocal && r.outcome == FrameOutcome::Delivered) {
      sent_.push_back(TimedFrame{r.frame, r.start, r.end});
    }
  });
  // Paced to the wall clock, polling loops must not fall behind it.
  board_.setPollAcceleration(16);
  board_.onEnter([this](const std::string& name) { note("enters " + name); });
  if (options_.uartPty) {
    pty_ = std::make_unique<PtyPort>(*options_.uartPty);
    board_.chip().uart0().setTransmitObserver([this](const Uart::LineByte& b) { toPty_.push_back(b.value); });
  }
}

BoardHost::~BoardHost() = default;

void BoardHost::note(const std::string& text) { log_.push_back(stamp(board_.now()) + "  " + options_.name + ": " + text); }

void BoardHost::step(const RunMessage& run, DoneMessage& done) {
  peers_.update(run.peers);
  for (const auto& f : run.frames) {
    peers_.replay(f.frame);
  }
  if (pty_) {
    // Read once per step and stamped with the board's time before it runs; bytes typed during the
    // run wait for the next step.
    const auto bytes = pty_->readAvailable();
    if (!bytes.empty()) {
      try {
        board_.chip().uart0().sendToChip(bytes, board_.now());
      } catch (const ModelFault& f) {
        note(std::string("bytes from the serial port dropped: ") + f.what());
      }
    }
  }
  try {
    board_.runUntil(run.until);
  } catch (const ModelFault& f) {
    // A fault ends this run but not the process: the request is still answered, with the time the
    // board actually reached.
    note(std::string("model fault: ") + f.what());
  }
  if (pty_ && !toPty_.empty()) {
    pty_->write(toPty_);
    toPty_.clear();
  } else if (pty_) {
    // Nothing new was sent, but bytes the terminal refused earlier get another try.
    pty_->flush();
  }
  const auto halt = board_.halted();
  // Logged once per reason, not again in each step the processor stays stopped.
  if (halt && halt != lastHalt_) {
    note("processor stopped: " + *halt);
    lastHalt_ = halt;
  }
  done.now = board_.now();
  done.node.bitRate = board_.chip().can0().busBitRate();
  done.node.drivesBus = board_.chip().can0().drivesBus();
  done.frames = std::move(sent_);
  // A moved-from vector has no guaranteed content; clearing makes it empty before the next step
  // appends.
  sent_.clear();
  done.log = std::move(log_);
  log_.clear();
}

int BoardHost::serve() {
  if (pty_) {
    // Only queued here; it reaches the bus process with the first answer.
    note("UART0 on " + pty_->slavePath() + " (" + *options_.uartPty + ")");
  }
  for (;;) {
    RunMessage run;
    try {
      run = decodeRun(channel_.receive());
    } catch (const std::runtime_error&) {
      return 0;  // the bus process is gone
    }
    if (run.quit) {
      return 0;
    }
    DoneMessage done;
    step(run, done);
    channel_.send(encode(done));
  }
}

}  // namespace bench
