// Board process: a node with the boot loader from flash 0 and the factory
// application at 0x1000. Both application images are bound, so whichever
// the flash holds after an update is the one that runs.
#include <cstdio>
#include <stdexcept>

#include "gate_host.h"
#include "node_images.h"
#include "rig/board_host.h"

int hopper_main(void);

namespace {

bench::BootLoaderImage bootLoader() {
  bench::BootLoaderImage image;
  const std::uint32_t words = (bss_run - GATE_RUN_OFFSET) / 4;
  for (std::uint32_t i = 0; i < words; ++i) {
    image.words.push_back(GateStoredWord(i));
  }
  for (std::uint32_t i = 0; i < g_ui32GateCodeCount; ++i) {
    const tGateCode& c = g_psGateCode[i];
    image.entries.push_back(bench::CodeEntry{c.ui32Address, std::string("flashgate ") + c.pcName, c.pfnEntry});
  }
  return image;
}

}  // namespace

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
    installBootLoader(board.chip(), bootLoader());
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
