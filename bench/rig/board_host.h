// The board process of a rig: one board with its own view of the bus, run
// step by step as the rig's bus process asks, its UART0 optionally on a
// pseudo-terminal so that real PC tools talk to it.
#ifndef BENCH_RIG_BOARD_HOST_H
#define BENCH_RIG_BOARD_HOST_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "host_io.h"
#include "remote_peers.h"
#include "rig_protocol.h"
#include "runner/board.h"

namespace bench {

struct BoardHostOptions {
  std::string name = "board";
  int controlFd = -1;
  std::optional<std::string> uartPty;  // link path for UART0's pseudo-terminal
  std::uint32_t busBitRate = 125000;
};

// Parses --control-fd N, --uart-pty PATH, --name NAME, --bus-rate BPS; the
// other arguments are left in `rest`. Throws std::invalid_argument.
BoardHostOptions parseBoardHostOptions(int argc, char** argv, std::vector<std::string>& rest);

class BoardHost {
 public:
  BoardHost(Board& board, BoardHostOptions options);
  ~BoardHost();
  BoardHost(const BoardHost&) = delete;
  BoardHost& operator=(const BoardHost&) = delete;

  // Serves run requests until the bus process quits or goes away; returns
  // the process exit code.
  int serve();

 private:
  void note(const std::string& text);
  void step(const RunMessage& run, DoneMessage& done);

  Board& board_;
  BoardHostOptions options_;
  MessageChannel channel_;
  CanBus bus_;
  RemotePeers peers_;
  std::unique_ptr<PtyPort> pty_;
  std::vector<std::uint8_t> toPty_;
  std::vector<TimedFrame> sent_;
  std::vector<std::string> log_;
  std::optional<std::string> lastHalt_;
};

}  // namespace bench

#endif  // BENCH_RIG_BOARD_HOST_H
