// Board process: a node with the boot loader from flash 0 and the factory
// application at 0x1000. Both application images are bound, so whichever
// the flash holds after an update is the one that runs.
#include <cstdio>
#include <stdexcept>

#include "gate/gate_image.h"
#include "node_images.h"
#include "rig/board_host.h"

int hopper_main(void);

int main(int argc, char** argv) {
  try {
    std::vector<std::string> rest;
    bench::BoardHostOptions options = bench::parseBoardHostOptions(argc, argv, rest);
    bool erased = false;
    for (const auto& a : rest) {
      if (a == "--erased") {
        erased = true;  // no application yet: the node starts in its updater
      } else {
        throw std::invalid_argument("unknown argument " + a);
      }
    }
    bench::Board board;
    installBootLoader(board.chip(), bench::hostFlashgateImage("flashgate "));
    const bench::AppImage factory(chain::factoryImage([] { hopper_main(); }));
    const bench::AppImage update(chain::updateImage([] { hopper_main(); }));
    if (erased) {
      factory.bind(board.chip());
    } else {
      factory.install(board.chip());
    }
    update.bind(board.chip());
    board.powerOn();
    bench::BoardHost host(board, options);
    return host.serve();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "board_node: %s\n", e.what());
    return 2;
  }
}
