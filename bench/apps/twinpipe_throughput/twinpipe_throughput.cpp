// Measures the CAN-UART bridge in virtual time: the sustained loss-free
// throughput of each direction as a fraction of the UART's limit (11520
// bytes/s at 115200 baud, 8N1), and the CAN bus load that the UART-to-CAN
// direction causes.
//
//   twinpipe_throughput [--bytes N]     (default 65536)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "chip/can.h"
#include "chip/uart.h"
#include "runner/board.h"
#include "twinpipe.h"
#include "twinpipe_bus.h"
#include "twinpipe_serial.h"

int twinpipe_main(void);

namespace {

using bench::Picos;

constexpr double kUartLimit = 11520.0;  // bytes/s: 115200 baud, 10 bits a byte
constexpr std::uint32_t kBusRate = 1000000;
constexpr const char* kNode = "twinpipe";

// A 32-bit xorshift generator, of which bits 11 to 18 become the output byte. The state must not
// start at 0, where it would stay; seeds 1 and 2, the ones used here, start at 2654435762 and
// 1013904227. The same seed gives the same bytes, so every rate tried from CAN to UART is measured
// with the same stream.
std::vector<std::uint8_t> StreamBytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  std::uint32_t x = seed * 2654435761u + 1u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 11);
  }
  return out;
}

// One bridge board on a 1 Mbit/s bus whose test node acknowledges.
class BridgeRig {
 public:
  // The bus runs on the board's timeline, so board_ has to be declared before bus_.
  BridgeRig() : bus_(board_.chip().timeline(), kBusRate) {
    // The firmware's globals as a reset leaves them; the rig may follow
    // another in this process.
    std::memset(&g_sCANBuffer, 0, sizeof g_sCANBuffer);
    std::memset(&g_sUARTBuffer, 0, sizeof g_sUARTBuffer);
    g_ui32ErrFlag = 0;
    bus_.attach(board_.chip().can0(), kNode);
    board_.start(bench::Program{"twinpipe", [] { twinpipe_main(); },
                                {{21, UART0IntHandler}, {55, CAN0IntHandler}}});
    // The buffer pointer was zeroed above, so a non-null value shows that the firmware of this
    // rig, and not of an earlier one, has set up its UART buffer. The wait is limited to 20 ms of
    // virtual time.
    if (!board_.runUntil([] { return g_sUARTBuffer.buffer != nullptr; }, bench::picosFromMillis(20))) {
      throw std::runtime_error("the bridge did not start");
    }
    // Lets the firmware run on a little past the moment the pointer was set before a measurement
    // begins.
    board_.runFor(bench::picosFromMicros(20));
  }
  // Stops the firmware while the board and the bus it uses still exist.
  ~BridgeRig() { board_.powerOff(); }
  BridgeRig(const BridgeRig&) = delete;
  BridgeRig& operator=(const BridgeRig&) = delete;

  bench::Board& board() { return board_; }
  bench::CanBus& bus() { return bus_; }
  bench::Uart& uart() { return board_.chip().uart0(); }
  // Ten bits a character: start, eight data bits and stop. At 115200 baud that is about 86.8
  // microseconds. The rate comes from the UART itself, so the result follows its divisors and not
  // the nominal figure.
  Picos charTime() { return bench::kPicosPerSecond * 10 / uart().baud(); }

 private:
  bench::Board board_;
  bench::CanBus bus_;
};

// The test node sending a stream in frames of 8 bytes, one every period,
// each queued on the bus only when its time comes.
class FrameSource {
 public:
  // Rig and bytes are held by reference and must outlive the source.
  FrameSource(BridgeRig& rig, const std::vector<std::uint8_t>& bytes, Picos start, Picos period)
      : rig_(rig), bytes_(bytes), start_(start), period_(period) {
    event_ = rig_.board().chip().timeline().at(start_, [this] { next(); });
  }
  ~FrameSource() {
    // The pending event calls back into this object, so it must not stay on the timeline after it.
    if (event_) rig_.board().chip().timeline().cancel(*event_);
  }
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;
  bool done() const { return at_ >= bytes_.size(); }

 private:
  void next() {
    // This event has fired, so its id is dropped and the destructor has nothing to cancel unless
    // another one is scheduled below.
    event_.reset();
    bench::CanFrame f = bench::CanFrame::standard(TWINPIPE_CAN_ID);
    // The last frame carries the remainder: 20 bytes go out as 8, 8 and 4.
    f.dlc = static_cast<std::uint8_t>(std::min<std::size_t>(8, bytes_.size() - at_));
    std::copy(bytes_.begin() + at_, bytes_.begin() + at_ + f.dlc, f.data.begin());
    rig_.bus().send(f);
    at_ += f.dlc;
    frames_++;
    // Timed from the start of the stream and not from now, so delays cannot add up: frame 100 is
    // due at start + 100 periods.
    if (!done()) event_ = rig_.board().chip().timeline().at(start_ + frames_ * period_, [this] { next(); });
  }

  BridgeRig& rig_;
  const std::vector<std::uint8_t>& bytes_;
  Picos start_;
  Picos period_;
  std::size_t at_ = 0;
  std::size_t frames_ = 0;
  std::optional<bench::Timeline::EventId> event_;
};

struct UartToCanResult {
  bool lossFree = false;
  double bytesPerSecond = 0;
  double lineBytesPerSecond = 0;  // what the UART's divisors allow
  double busLoad = 0;
  std::size_t frames = 0;
};

UartToCanResult MeasureUartToCan(std::size_t count) {
  BridgeRig rig;
  const std::vector<std::uint8_t> stream = StreamBytes(count, 1);
  const Picos start = rig.board().now();
  // Queues the whole stream at once; from then on the UART's line rate sets the pace.
  rig.uart().sendToChip(stream, start);
  std::size_t delivered = 0;
  rig.bus().onFrame([&](const bench::BusRecord& r) {
    if (r.sender == kNode && r.outcome == bench::FrameOutcome::Delivered) delivered += r.frame.dataBytes();
  });
  // The limit is the line time of the stream plus 1000 characters, about 5.8 s of virtual time for
  // 65536 bytes at 115200 baud. Running into it does not throw; the missing bytes then show as a
  // loss in the comparison below.
  rig.board().runUntil([&] { return delivered >= count; }, rig.charTime() * (count + 1000));

  UartToCanResult res;
  std::vector<std::uint8_t> out;
  Picos last = start;
  Picos busy = 0;
  for (const bench::BusRecord& r : rig.bus().recordsFrom(kNode)) {
    // Bus time is added before the outcome is looked at, so attempts that were not delivered count
    // towards the load but not towards the data.
    busy += r.end - r.start;
    if (r.outcome != bench::FrameOutcome::Delivered) continue;
    out.insert(out.end(), r.frame.data.begin(), r.frame.data.begin() + r.frame.dataBytes());
    last = r.end;
    res.frames++;
  }
  const double seconds = bench::secondsFromPicos(last - start);
  // The content is compared as well as the count, so swapped or altered bytes are losses too. The
  // other two terms catch an overflow of the firmware's buffer and an overrun in the UART.
  res.lossFree = out == stream && (g_ui32ErrFlag & ERR_FLAG_UART_OVERFLOW) == 0 && !rig.uart().receiveOverrun();
  res.bytesPerSecond = static_cast<double>(out.size()) / seconds;
  res.lineBytesPerSecond = static_cast<double>(bench::kPicosPerSecond) / static_cast<double>(rig.charTime());
  res.busLoad = bench::secondsFromPicos(busy) / seconds;
  return res;
}

struct CanToUartResult {
  bool lossFree = false;
  double outputBytesPerSecond = 0;  // while UART0 was sending
};

CanToUartResult MeasureCanToUart(std::size_t count, double offeredBytesPerSecond) {
  BridgeRig rig;
  const std::vector<std::uint8_t> stream = StreamBytes(count, 2);
  // The time in which 8 bytes are offered: at 11520 bytes/s one frame about every 694
  // microseconds.
  const Picos period = static_cast<Picos>(8.0 * bench::kPicosPerSecond / offeredBytesPerSecond);
  FrameSource source(rig, stream, rig.board().now(), period);
  // Time to offer every frame, plus time for UART0 to send the whole stream with 1000 characters
  // to spare.
  const Picos limit = period * (count / 8 + 1) + rig.charTime() * (count + 1000);
  // An overflow already decides the verdict for this rate, so the run ends there without waiting
  // for the rest.
  rig.board().runUntil(
      [&] { return rig.uart().transmitted().size() >= count || (g_ui32ErrFlag & ERR_FLAG_CAN_OVERFLOW) != 0; },
      limit);
  if ((g_ui32ErrFlag & ERR_FLAG_CAN_OVERFLOW) == 0) {
    rig.board().runUntil([&] { return rig.uart().transmitted().size() >= count; }, limit);
  }

  CanToUartResult res;
  const auto& sent = rig.uart().transmitted();
  std::vector<std::uint8_t> out;
  for (const auto& b : sent) out.push_back(b.value);
  res.lossFree = out == stream && (g_ui32ErrFlag & (ERR_FLAG_CAN_OVERFLOW | ERR_FLAG_FRAME_LOST)) == 0;
  // Measured from the start of the first character to the end of the last, which leaves out the
  // wait for the first frame.
  if (sent.size() > 1) {
    res.outputBytesPerSecond =
        static_cast<double>(sent.size()) / bench::secondsFromPicos(sent.back().end - sent.front().start);
  }
  return res;
}

// A bad command line is 1, as for every program of the project.
enum ExitCode { kExitDone = 0, kExitUsage = 1, kExitFailed = 2, kExitLosses = 3 };

const char* const kUsage =
    "usage: twinpipe_throughput [--bytes N]\n"
    "Measures the bridge in each direction with N bytes (64 to 16777216, default 65536).\n"
    "Exit codes: 0 loss-free, 1 bad command line, 2 the measurement could not run,\n"
    "3 the bridge lost bytes.\n";

// A type of its own lets main() tell a bad command line, exit code 1, from a measurement that
// failed, exit code 2.
struct UsageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The byte count, or nothing for --help.
std::optional<std::size_t> ParseBytes(int argc, char** argv) {
  std::size_t count = 65536;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return std::nullopt;
    } else if (std::strcmp(argv[i], "--bytes") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[++i], &end, 0);
      // An empty value parses as 0 and is refused by the lower bound.
      if (end == nullptr || *end != '\0' || v < 64 || v > (16ul << 20)) {
        throw UsageError("--bytes takes a count from 64 to 16777216");
      }
      count = v;
    } else {
      throw UsageError(std::string("unknown argument: ") + argv[i]);
    }
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::size_t> bytes;
  try {
    bytes = ParseBytes(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "twinpipe_throughput: %s\n%s", e.what(), kUsage);
    return kExitUsage;
  }
  if (!bytes) {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  try {
    const std::size_t count = *bytes;
    std::printf("twinpipe throughput, %zu bytes each way, virtual time; UART limit %.0f bytes/s\n\n", count,
                kUartLimit);

    const UartToCanResult up = MeasureUartToCan(count);
    std::printf("UART0 -> CAN, offered back to back at line rate (%.1f bytes/s on this UART's divisors)\n",
                up.lineBytesPerSecond);
    std::printf("  %s, %.1f bytes/s = %.4f of the limit\n", up.lossFree ? "loss-free" : "LOSSES", up.bytesPerSecond,
                up.bytesPerSecond / kUartLimit);
    std::printf("  CAN bus load: %.1f %% (%zu frames)\n\n", 100.0 * up.busLoad, up.frames);

    // The highest offered rate the bridge passes without loss for the whole
    // stream, found by bisection between half and twice the limit.
    double lo = 0.5 * kUartLimit;
    double hi = 2.0 * kUartLimit;
    // The bisection needs a lower end that is known to pass, so half the limit is measured first.
    CanToUartResult best = MeasureCanToUart(count, lo);
    if (!best.lossFree) {
      std::printf("CAN -> UART0: LOSSES even at %.0f bytes/s\n", lo);
      return kExitLosses;
    }
    // lo is at all times a rate that passed, and best is its result; hi starts as an untested
    // bound. The first try is 14400 bytes/s, followed by 10080 after a loss or 18720 after a pass.
    // Twelve halvings shrink the range of 17280 to about 4.2 bytes/s.
    for (int step = 0; step < 12; step++) {
      const double mid = 0.5 * (lo + hi);
      const CanToUartResult r = MeasureCanToUart(count, mid);
      if (r.lossFree) {
        lo = mid;
        best = r;
      } else {
        hi = mid;
      }
    }
    // Measured separately, because the bisection need not try exactly 11520 bytes/s.
    const CanToUartResult atLimit = MeasureCanToUart(count, kUartLimit);
    std::printf("CAN -> UART0, 8-byte frames at a steady rate\n");
    std::printf("  offered at the limit: %s, UART0 sent %.1f bytes/s = %.4f of the limit\n",
                atLimit.lossFree ? "loss-free" : "LOSSES", atLimit.outputBytesPerSecond,
                atLimit.outputBytesPerSecond / kUartLimit);
    std::printf("  highest loss-free offered rate for this stream: %.1f bytes/s = %.4f of the limit\n", lo,
                lo / kUartLimit);
    std::printf("  (a rate above what UART0 sends stays loss-free only while the queue and FIFO absorb the excess)\n");
    std::printf("  sustained output at that rate: %.1f bytes/s = %.4f of the limit\n", best.outputBytesPerSecond,
                best.outputBytesPerSecond / kUartLimit);
    // The verdict rests on the UART direction and on the run at the limit; the rate found by
    // bisection is reported but does not change the exit code.
    return up.lossFree && atLimit.lossFree ? kExitDone : kExitLosses;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "twinpipe_throughput: %s\n", e.what());
    return kExitFailed;
  }
}
