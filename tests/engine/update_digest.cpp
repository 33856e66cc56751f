// Runs an update through the adapter on the instruction-level boards and
// prints what it came to: the bus trace to the picosecond, the node's flash
// and each board's counts. The first line names the engine library the
// program runs on. Two runs on two builds of the engine must print the same
// after that line.
#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "board_images.h"
#include "fleet.h"
#include "imagefile/image.h"
#include "relay_client.h"
#include "relay_steps.h"
#include "slice_caps.h"

namespace {

std::string engineFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&uc_version), &info) == 0 || info.dli_fname == nullptr) return "unknown";
  return info.dli_fname;
}

std::uint64_t fnv(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
  return h;
}

void printBoard(const char* name, bench::IsaFleetBoard& b) {
  const auto s = b.isa().stats();
  std::printf("%s: %llu instructions (%llu skipped), %llu cycles, pc 0x%08x, lowest sp 0x%08x, at %llu ps\n", name,
              static_cast<unsigned long long>(s.instructions),
              static_cast<unsigned long long>(b.isa().skippedInstructions()),
              static_cast<unsigned long long>(s.cycles), s.pc, s.lowestSp, static_cast<unsigned long long>(b.now()));
}

int run(const std::string& folder) {
  const bench::ChainImages images(folder);
  const std::vector<std::uint8_t> image = imagefile::ReadImageFile(folder + "/pulsar_app.bin", 0x1000).bytes;
  bench::Fleet fleet;
  auto relay = images.relay();
  auto node = images.node(1);
  for (bench::IsaFleetBoard* b : {relay.get(), node.get()}) {
    b->isa().powerOn();
    fleet.add(*b);
  }
  bench::RelayClient pc(fleet, *relay);
  fleet.runFor(bench::picosFromMillis(100));
  const bool ready = SelectIntoUpdater(fleet, pc, bench::ChainImages::selectCodeOf(1));
  std::printf("ping after the select: %s\n", ready ? "answered" : "no answer");
  // Each step throws when the adapter reports a failure.
  pc.download(0x1000, static_cast<std::uint32_t>(image.size()));
  pc.sendImage(image);
  pc.reset();
  // The node runs the new image, which counts on the bus.
  fleet.runFor(bench::picosFromMillis(300));

  const auto& flash = node->chip().flash();
  std::printf("node flash: %016llx\n", static_cast<unsigned long long>(fnv(flash.at(0), flash.size())));
  printBoard("relay", *relay);
  printBoard("node", *node);
  std::printf("bytes from the adapter: %llu\n", static_cast<unsigned long long>(pc.bytesFromAdapter()));
  std::fputs(fleettest::traceOf(fleet.bus()).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: update_digest IMAGE_FOLDER\n");
    return 1;
  }
  std::printf("engine %s\n", engineFile().c_str());
  try {
    return run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "update_digest: %s\n", e.what());
    return 2;
  }
}
