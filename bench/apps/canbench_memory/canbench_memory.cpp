// canbench's memory over a long run at full bus load: the update chain (the
// adapter and two nodes) and the demo pair (pulsar and hearken, on their
// consoles) on one bus, both traces written, and a peer that keeps a frame
// waiting at all times, so the bus never rests. The figure is the growth of
// the resident set between a warm-up and the end, per hour of bus time.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "board_images.h"
#include "canbench_options.h"
#include "canbench_run.h"

namespace {

using bench::Picos;

constexpr double kWarmUpSeconds = 60;
constexpr double kRunSeconds = 660;
// Below pulsar's identifier 1 in priority: its counting frames still win.
constexpr std::uint32_t kLoadId = 0x100;

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  unsigned long long size = 0, resident = 0;
  if (!(statm >> size >> resident)) throw std::runtime_error("cannot read /proc/self/statm");
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A folder for the run's traces and pseudo-terminal, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    char name[] = "/tmp/canbench_memory.XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("cannot create a folder in /tmp");
    path_ = name;
  }
  ~ScratchFolder() {
    for (const char* file : {"/bus.log", "/bus.pcap"}) std::remove((path_ + file).c_str());
    ::rmdir(path_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A bad command line is 1, as for every program of the project.
enum ExitCode { kExitDone = 0, kExitUsage = 1, kExitFailed = 2 };

const char* const kUsage =
    "usage: canbench_memory [images folder]\n"
    "Prints how fast canbench's memory grows at full bus load; the images folder\n"
    "defaults to this tree's arm build.\n"
    "Exit codes: 0 measured, 1 bad command line, 2 the measurement could not run.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string images = bench::defaultImageFolder();
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "canbench_memory: unknown argument '%s'\n%s", argv[argc - 1], kUsage);
    return kExitUsage;
  }
  if (argc == 2) images = argv[1];
  try {
    const ScratchFolder scratch;
    canbench::Options options = canbench::parseOptions({
        "--nodes", "2", "--uart", "relay=" + scratch.path() + "/relay",  //
        "--board", "pulsar=" + images + "/pulsar.elf", "--board", "hearken=" + images + "/hearken.elf",
        "--images", images, "--fast", "--seconds", std::to_string(kRunSeconds),  //
        "--candump", scratch.path() + "/bus.log", "--pcap", scratch.path() + "/bus.pcap"});
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> quiet(std::fopen("/dev/null", "w"), std::fclose);
    if (!quiet) throw std::runtime_error("cannot open /dev/null");
    canbench::Run run(options, quiet.get());

    bench::CanBus& bus = run.fleet().bus();
    std::uint8_t counter = 0;
    const auto next = [&] {
      ++counter;
      return bench::CanFrame::standard(kLoadId, {counter, 0x55, 0xAA, 0x00, 0xFF, counter, 0x0F, 0xF0});
    };
    std::optional<double> warmMb;
    std::optional<Picos> warmAt;
    std::uint64_t loadFrames = 0;
    bus.onFrame([&](const bench::BusRecord& r) {
      if (r.sender == bench::CanBus::kTestNode) {
        ++loadFrames;
        bus.send(next());
      }
      if (!warmAt && r.end >= bench::picosFromSeconds(kWarmUpSeconds)) {
        warmAt = r.end;
        warmMb = residentMb();
      }
    });
    bus.send(next());
    bus.send(next());

    const std::atomic<bool> stop{false};
    run.run(stop);
    const double endMb = residentMb();
    const Picos end = run.fleet().now();
    if (!warmAt) throw std::runtime_error("the run ended before its warm-up");
    const double hours = bench::secondsFromPicos(end - *warmAt) / 3600.0;
    const double busSeconds = bench::secondsFromPicos(end);
    std::printf("%.0f s of bus time, %llu frames (%llu of them load), %.0f frames/s\n", busSeconds,
                static_cast<unsigned long long>(bus.recordCount()), static_cast<unsigned long long>(loadFrames),
                static_cast<double>(bus.recordCount()) / busSeconds);
    std::printf("resident set: %.1f MB after %.0f s, %.1f MB at the end\n", *warmMb, kWarmUpSeconds, endMb);
    std::printf("figure: bench.rss_growth_mb_per_hour = %.2f MB/h\n", (endMb - *warmMb) / hours);
    return kExitDone;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "canbench_memory: %s\n", e.what());
    return kExitFailed;
  }
}
