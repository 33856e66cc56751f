// Board process: the relay adapter.
#include <cstdio>
#include <stdexcept>

#include "rig/board_host.h"

int relaybox_main(void);

int main(int argc, char** argv) {
  try {
    std::vector<std::string> rest;
    bench::BoardHostOptions options = bench::parseBoardHostOptions(argc, argv, rest);
    // This board has no options of its own, so whatever the shared parser leaves over is an error.
    if (!rest.empty()) throw std::invalid_argument("unknown argument " + rest.front());
    bench::Board board;
    // The firmware is started before the host takes over the board and serves it.
    board.start(bench::Program{"relaybox", [] { relaybox_main(); }, {}});
    bench::BoardHost host(board, options);
    return host.serve();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "board_relaybox: %s\n", e.what());
    return 2;
  }
}
