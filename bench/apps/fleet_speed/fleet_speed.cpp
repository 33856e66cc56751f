// The fleet's figures: update throughput on bus time and its fraction of
// the chain's sequential ceiling, virtual seconds per wall second for idle
// nodes, for an update and for 64 nodes, and the memory 64 nodes take.
//
// The PC side of the update runs in virtual time (it answers the adapter
// the moment a byte has left its line), so the throughput is the adapter's,
// the node's and the bus's, not the host's.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_images.h"
#include "fleet.h"
#include "imagefile/image.h"
#include "imagestamp/image_crc.h"
#include "protocol/can_update.h"
#include "protocol/serial_protocol.h"
#include "relay_client.h"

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
  double wall = 0;
  Picos virtualSpan = 0;
};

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
  const double wallStart = wallSeconds();
  const Picos virtualStart = chain.fleet.now();
  // The download packet itself crosses the line before its frame starts.
  constexpr std::uint64_t kDownloadPacket = SERIAL_PACKET_HEADER_SIZE + SERIAL_DOWNLOAD_MIN_PAYLOAD;
  const std::uint64_t bytesBefore = pc.bytesToAdapter() + pc.bytesFromAdapter() + kDownloadPacket;
  pc.download(0x1000, static_cast<std::uint32_t>(image.size()));
  pc.sendImage(image);
  Update u;
  u.wall = wallSeconds() - wallStart;
  u.virtualSpan = chain.fleet.now() - virtualStart;
  u.bytes = image.size();

  const auto& records = chain.fleet.bus().records();
  std::optional<Picos> start;
  Picos end = 0;
  Picos frames = 0;
  for (std::size_t i = firstRecord; i < records.size(); ++i) {
    const bench::BusRecord& r = records[i];
    if (!start && r.frame.id == UPDATE_MSG_DOWNLOAD) start = r.start;
    if (!start) continue;
    frames += r.end - r.start;
    if (r.frame.id == UPDATE_MSG_ACK) end = r.end;
  }
  if (!start || end <= *start) throw std::runtime_error("the bus shows no download and data exchange");
  u.busTime = end - *start;
  // The serial line carries every byte of the exchange after the download
  // packet: answers, status requests and replies, the data packets.
  const std::uint64_t serialBytes = pc.bytesToAdapter() + pc.bytesFromAdapter() - bytesBefore;
  const Picos byteTime = bench::kPicosPerSecond * 10 / SERIAL_BAUD_RATE;
  u.ceilingTime = frames + serialBytes * byteTime;
  return u;
}

long maxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string folder = argc > 1 ? argv[1] : bench::defaultImageFolder();
    const bench::ChainImages images(folder);

    const Update u64 = measureUpdate(images, 64 * 1024);
    const Update u252 = measureUpdate(images, 252 * 1024);

    double idle = 0;
    {
      Chain chain(images, 4);
      chain.fleet.runFor(bench::picosFromMillis(200));  // past start-up
      idle = speed(chain.fleet, bench::picosFromSeconds(10));
    }
    double many = 0;
    long rss64 = 0;
    {
      Chain chain(images, 64);
      chain.fleet.runFor(bench::picosFromMillis(200));
      many = speed(chain.fleet, bench::picosFromSeconds(2));
      rss64 = maxRssKb();
    }

    auto rate = [](const Update& u) { return static_cast<double>(u.bytes) / bench::secondsFromPicos(u.busTime); };
    std::printf("64 KB update: %.3f s of bus time, ceiling %.3f s\n", bench::secondsFromPicos(u64.busTime),
                bench::secondsFromPicos(u64.ceilingTime));
    std::printf("252 KB update: %.3f s of bus time, ceiling %.3f s\n", bench::secondsFromPicos(u252.busTime),
                bench::secondsFromPicos(u252.ceilingTime));
    std::printf("figure: update.throughput_64k = %.0f B/s\n", rate(u64));
    std::printf("figure: update.throughput_252k = %.0f B/s\n", rate(u252));
    std::printf("figure: update.ceiling_fraction_64k = %.3f\n",
                static_cast<double>(u64.ceilingTime) / static_cast<double>(u64.busTime));
    std::printf("figure: bench.speed_4_nodes_idle = %.1f x\n", idle);
    std::printf("figure: bench.speed_update = %.1f x\n", bench::secondsFromPicos(u64.virtualSpan) / u64.wall);
    std::printf("figure: bench.speed_64_nodes = %.2f x\n", many);
    std::printf("figure: bench.rss_64_nodes = %.1f MB\n", static_cast<double>(rss64) / 1024.0);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fleet_speed: %s\n", e.what());
    return 1;
  }
}
