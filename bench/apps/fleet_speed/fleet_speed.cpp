// The fleet's figures: update throughput on bus time, through the relay
// adapter and through an slcan adapter, against the chain's own traffic and
// against the CAN exchange alone; virtual seconds per wall second for idle
// nodes, for an update, for 64 nodes and for 110; the memory each board takes.
//
// The PC side of the update runs in virtual time (it answers the adapter
// the moment a byte has left its line), so the throughput is the adapter's,
// the node's and the bus's, not the host's.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "board_images.h"
#include "fleet.h"
#include "imagefile/image.h"
#include "imagestamp/image_crc.h"
#include "protocol/can_update.h"
#include "protocol/serial_protocol.h"
#include "relay_client.h"
#include "slcan_client.h"
#include "update_session.h"

namespace {

using bench::Picos;

constexpr std::uint32_t kSelectId = 0x1F028000;

double wallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Chain {
  bench::Fleet fleet;
  std::vector<std::unique_ptr<bench::IsaFleetBoard>> boards;

  Chain(const bench::ChainImages& images, unsigned nodes) {
    boards.push_back(images.relay());
    for (unsigned k = 1; k <= nodes; ++k) boards.push_back(images.node(k));
    for (auto& b : boards) {
      b->isa().powerOn();
      fleet.add(*b);
    }
  }
  bench::IsaFleetBoard& relay() { return *boards[0]; }
};

// Virtual seconds per wall second over `span` of virtual time.
double speed(bench::Fleet& fleet, Picos span) {
  const double start = wallSeconds();
  fleet.runFor(span);
  return bench::secondsFromPicos(span) / (wallSeconds() - start);
}

// An application image of `size` bytes for 0x1000: pulsar's, then
// pseudo-random filler, its CRC header stamped over the whole.
std::vector<std::uint8_t> imageOfSize(const std::string& folder, std::size_t size) {
  std::vector<std::uint8_t> image = imagefile::ReadImageFile(folder + "/pulsar_app.bin", 0x1000).bytes;
  if (image.size() > size) throw std::runtime_error("pulsar_app.bin is larger than the image asked for");
  std::mt19937 rng(size);
  while (image.size() < size) image.push_back(static_cast<std::uint8_t>(rng()));
  imagestamp::StampImage(image);
  return image;
}

struct Update {
  std::size_t bytes = 0;
  Picos busTime = 0;      // first download frame to the end of the last data ack
  Picos ceilingTime = 0;  // the same exchange with no time between bits and bytes
  // The CAN protocol alone, stop and wait: the download, data and
  // acknowledgement frames back to back, each its real length on the bus
  // (stuff bits and intermission included), nothing between them.
  Picos canCeilingTime = 0;
  // Where the bus stood idle: before an acknowledgement (the node at work),
  // before a data frame that follows an acknowledgement (the adapter between
  // chunks, or between packets when the serial line carried one), the rest.
  Picos frameTime = 0, nodeGaps = 0, chunkGaps = 0, packetGaps = 0, otherGaps = 0;
  double wall = 0;
  Picos virtualSpan = 0;
  // Per board, at the start and end of the update: instructions counted
  // and, of those, skipped by fast-forward.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> workBefore, work;
};

// The exchange on the bus from `first` on: from the first download frame to
// the end of the last acknowledgement, and where its time went.
void readBus(const std::vector<bench::BusRecord>& records, std::size_t first, Update& u) {
  std::optional<Picos> start;
  Picos end = 0;
  Picos frames = 0;
  const bench::BusRecord* previous = nullptr;
  for (std::size_t i = first; i < records.size(); ++i) {
    const bench::BusRecord& r = records[i];
    if (!start && r.frame.id == UPDATE_MSG_DOWNLOAD) start = r.start;
    if (!start) continue;
    frames += r.end - r.start;
    if (r.frame.id == UPDATE_MSG_DOWNLOAD || r.frame.id == UPDATE_MSG_SEND_DATA || r.frame.id == UPDATE_MSG_ACK) {
      u.canCeilingTime += r.end - r.start;
    }
    if (previous) {
      const Picos gap = r.start - previous->end;
      if (r.frame.id == UPDATE_MSG_ACK) {
        u.nodeGaps += gap;
      } else if (r.frame.id == UPDATE_MSG_SEND_DATA && previous->frame.id == UPDATE_MSG_ACK) {
        // A gap far longer than a chunk's is a serial packet's.
        (gap > bench::picosFromMillis(5) ? u.packetGaps : u.chunkGaps) += gap;
      } else {
        u.otherGaps += gap;
      }
    }
    previous = &r;
    if (r.frame.id == UPDATE_MSG_ACK) end = r.end;
  }
  u.frameTime = frames;
  if (!start || end <= *start) throw std::runtime_error("the bus shows no download and data exchange");
  u.busTime = end - *start;
}

Update measureUpdate(const bench::ChainImages& images, std::size_t size) {
  Chain chain(images, 1);
  bench::RelayClient pc(chain.fleet, chain.relay());
  chain.fleet.runFor(bench::picosFromMillis(100));
  pc.select(kSelectId, {bench::ChainImages::selectCodeOf(1)});
  // hopper looks at its CAN object once a blink cycle.
  bool ready = false;
  for (int i = 0; i < 40 && !ready; ++i) {
    ready = pc.ping();
    if (!ready) chain.fleet.runFor(bench::picosFromMillis(100));
  }
  if (!ready) throw std::runtime_error("the node never answered a ping after the select");

  const std::vector<std::uint8_t> image = imageOfSize(images.folder(), size);
  const std::size_t firstRecord = chain.fleet.bus().records().size();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> workBefore;
  for (const auto& b : chain.boards) {
    workBefore.emplace_back(b->isa().stats().instructions, b->isa().skippedInstructions());
  }
  Update u;
  const double wallStart = wallSeconds();
  const Picos virtualStart = chain.fleet.now();
  // The download packet itself crosses the line before its frame starts.
  constexpr std::uint64_t kDownloadPacket = SERIAL_PACKET_HEADER_SIZE + SERIAL_DOWNLOAD_MIN_PAYLOAD;
  const std::uint64_t bytesBefore = pc.bytesToAdapter() + pc.bytesFromAdapter() + kDownloadPacket;
  pc.download(0x1000, static_cast<std::uint32_t>(image.size()));
  pc.sendImage(image);
  u.wall = wallSeconds() - wallStart;
  u.virtualSpan = chain.fleet.now() - virtualStart;
  u.bytes = image.size();
  for (const auto& b : chain.boards) {
    u.work.emplace_back(b->isa().stats().instructions, b->isa().skippedInstructions());
  }
  u.workBefore = std::move(workBefore);

  readBus(chain.fleet.bus().records(), firstRecord, u);
  // The serial line carries every byte of the exchange after the download
  // packet: answers, status requests and replies, the data packets.
  const std::uint64_t serialBytes = pc.bytesToAdapter() + pc.bytesFromAdapter() - bytesBefore;
  const Picos byteTime = bench::kPicosPerSecond * 10 / SERIAL_BAUD_RATE;
  u.ceilingTime = u.frameTime + serialBytes * byteTime;
  return u;
}

// One way between the PC and an slcan adapter: a pseudo-terminal's wake-up
// on a busy PC; a high-speed USB adapter's microframe is about as long.
constexpr Picos kSlcanLatency = bench::picosFromMicros(100);

// The same image with the PC sending the frames itself through an slcan
// adapter on the node's bus (no relay adapter), by the host tools' exchange.
Update measureSlcanUpdate(const bench::ChainImages& images, std::size_t size) {
  bench::Fleet fleet;
  const std::unique_ptr<bench::IsaFleetBoard> node = images.node(1);
  node->isa().powerOn();
  fleet.add(*node);
  bench::SlcanClient adapter(fleet, kSlcanLatency);
  canlink::UpdateSession session(adapter, bench::SlcanClient::sessionTimeouts());
  fleet.runFor(bench::picosFromMillis(100));
  session.select(kSelectId, {bench::ChainImages::selectCodeOf(1)});
  bool ready = false;
  for (int i = 0; i < 40 && !ready; ++i) ready = session.tryPing();
  if (!ready) throw std::runtime_error("the node never answered a ping through the slcan adapter");

  const std::vector<std::uint8_t> image = imageOfSize(images.folder(), size);
  const std::size_t firstRecord = fleet.bus().records().size();
  session.download(0x1000, static_cast<std::uint32_t>(image.size()));
  session.sendData(image);
  Update u;
  u.bytes = image.size();
  readBus(fleet.bus().records(), firstRecord, u);
  return u;
}

long maxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Virtual memory reserved and resident, in kB, from the kernel's account.
struct Memory {
  long vmKb = 0, rssKb = 0;
};

Memory memoryNow() {
  Memory m;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) m.vmKb = std::stol(line.substr(7));
    if (line.rfind("VmRSS:", 0) == 0) m.rssKb = std::stol(line.substr(6));
  }
  if (m.vmKb == 0 || m.rssKb == 0) throw std::runtime_error("/proc/self/status gives no VmSize and VmRSS");
  return m;
}

// A fleet of idle nodes and the relay: its speed and what each board adds
// to the process's memory once all have run.
struct IdleFleet {
  double speed = 0;
  double vmPerBoardMb = 0, rssPerBoardMb = 0;
  long maxRssKb = 0;
};

IdleFleet measureIdleFleet(const bench::ChainImages& images, unsigned nodes, Picos span) {
  // Memory earlier measurements freed goes back to the system first, so the
  // boards' own shows in the difference whatever ran before.
  malloc_trim(0);
  const Memory before = memoryNow();
  Chain chain(images, nodes);
  chain.fleet.runFor(bench::picosFromMillis(200));  // past start-up
  IdleFleet f;
  f.speed = speed(chain.fleet, span);
  const Memory after = memoryNow();
  const double boards = static_cast<double>(chain.boards.size()) * 1024.0;
  f.vmPerBoardMb = static_cast<double>(after.vmKb - before.vmKb) / boards;
  f.rssPerBoardMb = static_cast<double>(after.rssKb - before.rssKb) / boards;
  f.maxRssKb = maxRssKb();
  return f;
}

using Work = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

Work workOf(const Chain& chain) {
  Work w;
  for (const auto& b : chain.boards) w.emplace_back(b->isa().stats().instructions, b->isa().skippedInstructions());
  return w;
}

// What each board ran and skipped over a stretch (from `before` to `after`).
void printWork(const char* what, const Work& before, const Work& after) {
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::uint64_t insns = after[i].first - (i < before.size() ? before[i].first : 0);
    const std::uint64_t skipped = after[i].second - (i < before.size() ? before[i].second : 0);
    std::printf("%s: board %zu ran %" PRIu64 " instructions, %" PRIu64 " skipped (%.1f%%)\n", what, i, insns, skipped,
                insns ? 100.0 * static_cast<double>(skipped) / static_cast<double>(insns) : 0.0);
  }
}

// A bad command line is 1, as for every program of the project.
enum ExitCode { kExitDone = 0, kExitUsage = 1, kExitFailed = 2 };

const char* const kUsage =
    "usage: fleet_speed [--only update,update252,slcan,idle,many,full] [images folder]\n"
    "Prints the fleet's figures; the images folder defaults to this tree's arm build.\n"
    "Exit codes: 0 measured, 1 bad command line, 2 a measurement could not run.\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  bool help = false;
  std::string folder;
  std::set<std::string> only;  // empty: every scenario
  bool wants(const std::string& scenario) const { return only.empty() || only.count(scenario) == 1; }
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--only" && i + 1 < argc) {
      std::string list = argv[++i];
      std::size_t at = 0;
      while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, comma - at);
        if (name != "update" && name != "update252" && name != "idle" && name != "many" && name != "full" &&
            name != "slcan") {
          throw UsageError("unknown scenario '" + name + "' (update, update252, slcan, idle, many, full)");
        }
        o.only.insert(name);
        at = comma + 1;
      }
    } else if (a.rfind("--", 0) == 0 || !o.folder.empty()) {
      throw UsageError("unknown argument '" + a + "'");
    } else {
      o.folder = a;
    }
  }
  if (o.folder.empty()) o.folder = bench::defaultImageFolder();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "fleet_speed: %s\n%s", e.what(), kUsage);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  try {
    const bench::ChainImages images(options.folder);

    std::optional<Update> u64, u252;
    if (options.wants("update")) {
      u64 = measureUpdate(images, 64 * 1024);
      printWork("64 KB update", u64->workBefore, u64->work);
    }
    if (options.wants("update252")) u252 = measureUpdate(images, 252 * 1024);
    std::optional<Update> slcan64;
    if (options.wants("slcan")) slcan64 = measureSlcanUpdate(images, 64 * 1024);

    std::optional<double> idle;
    if (options.wants("idle")) {
      Chain chain(images, 4);
      chain.fleet.runFor(bench::picosFromMillis(200));  // past start-up
      const Work before = workOf(chain);
      idle = speed(chain.fleet, bench::picosFromSeconds(10));
      printWork("4 idle nodes", before, workOf(chain));
    }
    std::optional<IdleFleet> many, full;
    if (options.wants("many")) many = measureIdleFleet(images, 64, bench::picosFromSeconds(2));
    // About as many nodes as one CAN bus carries.
    if (options.wants("full")) full = measureIdleFleet(images, 110, bench::picosFromSeconds(2));

    auto rate = [](const Update& u) { return static_cast<double>(u.bytes) / bench::secondsFromPicos(u.busTime); };
    if (u64) {
      std::printf("64 KB update: %.3f s of bus time, ceiling %.3f s\n", bench::secondsFromPicos(u64->busTime),
                  bench::secondsFromPicos(u64->ceilingTime));
      std::printf("64 KB update: frames %.3f s; idle before acks %.3f s, between chunks %.3f s, "
                  "between packets %.3f s, elsewhere %.3f s\n",
                  bench::secondsFromPicos(u64->frameTime), bench::secondsFromPicos(u64->nodeGaps),
                  bench::secondsFromPicos(u64->chunkGaps), bench::secondsFromPicos(u64->packetGaps),
                  bench::secondsFromPicos(u64->otherGaps));
    }
    if (u252) {
      std::printf("252 KB update: %.3f s of bus time, ceiling %.3f s\n", bench::secondsFromPicos(u252->busTime),
                  bench::secondsFromPicos(u252->ceilingTime));
    }
    if (u64) std::printf("figure: update.throughput_64k = %.0f B/s\n", rate(*u64));
    if (u252) std::printf("figure: update.throughput_252k = %.0f B/s\n", rate(*u252));
    if (u64) {
      // Against the sequential chain's own traffic played back to back
      // (every frame and serial byte it sent): more traffic raises this
      // ceiling with it.
      std::printf("figure: update.ceiling_fraction_64k = %.3f\n",
                  static_cast<double>(u64->ceilingTime) / static_cast<double>(u64->busTime));
    }
    if (u64) {
      // Against the bound of the CAN exchange itself: what a PC sending the
      // frames straight onto the bus could reach at best.
      std::printf("figure: update.can_ceiling_fraction_64k = %.3f\n",
                  static_cast<double>(u64->canCeilingTime) / static_cast<double>(u64->busTime));
      std::printf("figure: update.can_ceiling_64k = %.0f B/s\n",
                  static_cast<double>(u64->bytes) / bench::secondsFromPicos(u64->canCeilingTime));
    }
    if (slcan64) {
      std::printf("64 KB update over slcan (%.0f us each way): %.3f s of bus time\n",
                  static_cast<double>(kSlcanLatency) / 1e6, bench::secondsFromPicos(slcan64->busTime));
      std::printf("figure: update.throughput_slcan_64k = %.0f B/s\n", rate(*slcan64));
    }
    if (idle) std::printf("figure: bench.speed_4_nodes_idle = %.1f x\n", *idle);
    if (u64) {
      // The update chain on instruction-level boards: the one measurement
      // under the name of each of the two figures that ask for it.
      const double speed = bench::secondsFromPicos(u64->virtualSpan) / u64->wall;
      std::printf("figure: bench.speed_update = %.1f x\n", speed);
      std::printf("figure: isa.speed_update = %.1f x\n", speed);
    }
    if (many) {
      std::printf("figure: bench.speed_64_nodes = %.2f x\n", many->speed);
      std::printf("figure: bench.rss_64_nodes = %.1f MB\n", static_cast<double>(many->maxRssKb) / 1024.0);
    }
    if (full) std::printf("figure: bench.speed_110_nodes = %.2f x\n", full->speed);
    if (const std::optional<IdleFleet>& largest = full ? full : many) {
      std::printf("figure: bench.vm_per_board_mb = %.1f MB\n", largest->vmPerBoardMb);
      std::printf("figure: bench.rss_per_board_mb = %.2f MB\n", largest->rssPerBoardMb);
    }
    return kExitDone;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fleet_speed: %s\n", e.what());
    return kExitFailed;
  }
}
