// twinpipe's arm image on the instruction-level board: byte streams through
// the bridge in both directions at line rate, read back from the bus and the
// UART line, with the flag word read out of SRAM at the image's own symbol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "chip/uart.h"
#include "imagefile/elf.h"
#include "isa_bench.h"

namespace {

using bench::CanFrame;
using bench::Picos;
using bench::picosFromMillis;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBridgeBitRate = 1000000;
constexpr std::uint32_t kBridgeId = 0x101;
constexpr std::size_t kStream = 16 * 1024;

// Flag word bits: the two queue overflows and a frame lost in object 2. The
// low byte is the controller status, which the main loop clears.
constexpr std::uint32_t kUartQueueOverflow = 0x80000000u;
constexpr std::uint32_t kCanQueueOverflow = 0x40000000u;
constexpr std::uint32_t kFrameLost = 0x00000100u;
constexpr std::uint32_t kLossBits = 0xFFFFFF00u;

// Bytes from a xorshift generator: no runs, no relation to their index.
Bytes Pattern(std::size_t count, std::uint32_t seed) {
  Bytes out(count);
  std::uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (std::uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 7);
  }
  return out;
}

std::string FirstDifference(const Bytes& got, const Bytes& want) {
  std::ostringstream os;
  const std::size_t n = std::min(got.size(), want.size());
  const std::size_t at = static_cast<std::size_t>(std::mismatch(got.begin(), got.begin() + static_cast<long>(n),
                                                                want.begin()).first - got.begin());
  os << "got " << got.size() << " bytes, want " << want.size();
  if (at < n) os << "; first difference at byte " << at << ": 0x" << std::hex << int(got[at]) << " for 0x" << int(want[at]);
  return os.str();
}

bool IsInOrderSubsequence(const Bytes& part, const Bytes& whole) {
  std::size_t w = 0;
  for (std::uint8_t b : part) {
    while (w < whole.size() && whole[w] != b) ++w;
    if (w == whole.size()) return false;
    ++w;
  }
  return true;
}

// The bridge image on a 1 Mbit/s bus whose test node plays the other side.
class IsaBridge {
 public:
  IsaBridge() : bench_(kBridgeBitRate) {
    const imagefile::ElfContents elf = imagefile::ReadElfFile(isatest::image("twinpipe.elf"));
    errFlag_ = elf.symbols.at("g_ui32ErrFlag");
    canQueue_ = elf.symbols.at("g_sCANBuffer");
    uartQueue_ = elf.symbols.at("g_sUARTBuffer");
    bench_.bus.onFrame([this](const bench::BusRecord& r) {
      if (r.sender == isatest::kBoardNode && r.outcome == bench::FrameOutcome::Delivered) {
        canBytes_ += r.frame.dataBytes();
      }
    });
    bench_.start({"twinpipe.elf"});
    // Up once both queues have their storage (the record's first member).
    bench::Sram& sram = chip().sram();
    started_ = bench_.board.runUntil(
        [&] { return sram.word(canQueue_) != 0 && sram.word(uartQueue_) != 0 && uart().baud() != 0; },
        picosFromMillis(50));
    bench_.board.runFor(bench::picosFromMicros(50));
  }

  bool started() const { return started_; }
  bench::IsaBoard& board() { return bench_.board; }
  bench::CanBus& bus() { return bench_.bus; }
  bench::Tm4c123& chip() { return bench_.board.chip(); }
  bench::Uart& uart() { return chip().uart0(); }
  // One character on UART0's line at the rate its divisors give, rounded up.
  Picos charTime() { return bench::kPicosPerSecond * 10 / uart().baud() + 1; }

  std::uint32_t errFlag() { return chip().sram().word(errFlag_); }

  // Runs until `done`, OR-ing every value the flag word takes on the way
  // (looked at with every event and peripheral access) into seenFlags().
  bool runUntil(const std::function<bool()>& done, Picos limit) {
    return bench_.board.runUntil(
        [&] {
          seen_ |= errFlag();
          return done();
        },
        limit);
  }
  std::uint32_t seenFlags() { return seen_ | errFlag(); }

  // The data of every frame the bridge got through, in bus order; each must
  // be a standard data frame with the bridge's identifier.
  Bytes canOutput() const {
    Bytes out;
    for (const bench::BusRecord& r : bench_.delivered()) {
      EXPECT_FALSE(r.frame.extended || r.frame.remote) << bench::describe(r.frame);
      EXPECT_EQ(r.frame.id, kBridgeId) << bench::describe(r.frame);
      EXPECT_LE(r.frame.dlc, 8) << bench::describe(r.frame);
      out.insert(out.end(), r.frame.data.begin(), r.frame.data.begin() + static_cast<long>(r.frame.dataBytes()));
    }
    return out;
  }
  // Data bytes of the bridge's delivered frames so far.
  std::size_t canBytes() const { return canBytes_; }
  Bytes uartOutput() {
    Bytes out;
    for (const bench::Uart::LineByte& b : uart().transmitted()) out.push_back(b.value);
    return out;
  }

 private:
  isatest::IsaBench bench_;
  std::uint32_t errFlag_ = 0;
  std::uint32_t canQueue_ = 0;
  std::uint32_t uartQueue_ = 0;
  bool started_ = false;
  std::uint32_t seen_ = 0;
  std::size_t canBytes_ = 0;
};

// The test node offering a stream in frames of 8 bytes with the bridge's
// identifier, frame k at start + k * period, each queued when its time comes.
class FrameFeeder {
 public:
  FrameFeeder(IsaBridge& bridge, Bytes bytes, Picos start, Picos period)
      : bridge_(bridge), bytes_(std::move(bytes)), start_(start), period_(period) {
    event_ = timeline().at(start_, [this] { offerNext(); });
  }
  ~FrameFeeder() {
    if (event_) timeline().cancel(*event_);
  }
  FrameFeeder(const FrameFeeder&) = delete;
  FrameFeeder& operator=(const FrameFeeder&) = delete;

  bool done() const { return next_ >= bytes_.size(); }

 private:
  bench::Timeline& timeline() { return bridge_.chip().timeline(); }
  void offerNext() {
    event_.reset();
    CanFrame f = CanFrame::standard(kBridgeId);
    f.dlc = static_cast<std::uint8_t>(std::min<std::size_t>(8, bytes_.size() - next_));
    std::copy(bytes_.begin() + static_cast<long>(next_), bytes_.begin() + static_cast<long>(next_ + f.dlc),
              f.data.begin());
    bridge_.bus().send(f);
    next_ += f.dlc;
    ++frames_;
    if (!done()) event_ = timeline().at(start_ + frames_ * period_, [this] { offerNext(); });
  }

  IsaBridge& bridge_;
  Bytes bytes_;
  Picos start_;
  Picos period_;
  std::size_t next_ = 0;
  std::size_t frames_ = 0;
  std::optional<bench::Timeline::EventId> event_;
};

TEST(IsaTwinpipeTest, UartStreamAtLineRateArrivesOnCanInOrder) {
  IsaBridge bridge;
  ASSERT_TRUE(bridge.started()) << "the bridge never set up both queues";
  const Bytes stream = Pattern(kStream, 1);
  bridge.uart().sendToChip(stream, bridge.board().now());
  const bool done =
      bridge.runUntil([&] { return bridge.canBytes() >= kStream; }, bridge.charTime() * (kStream + 200));
  bridge.runUntil([] { return false; }, picosFromMillis(2));

  const Bytes out = bridge.canOutput();
  EXPECT_TRUE(done) << "only " << bridge.canBytes() << " bytes reached the bus";
  EXPECT_EQ(out, stream) << FirstDifference(out, stream);
  EXPECT_FALSE(bridge.uart().receiveOverrun()) << "the handler fell behind the receive FIFO";
  EXPECT_EQ(bridge.seenFlags() & kLossBits, 0u) << std::hex << bridge.seenFlags();
  EXPECT_EQ(bridge.errFlag(), 0u) << "the main loop clears the status bits; " << std::hex << bridge.errFlag();
}

TEST(IsaTwinpipeTest, CanStreamAtUartRateArrivesOnUartInOrder) {
  IsaBridge bridge;
  ASSERT_TRUE(bridge.started()) << "the bridge never set up both queues";
  const Bytes stream = Pattern(kStream, 2);
  // One 8-byte frame every 8 characters' time: what UART0 can send.
  FrameFeeder feeder(bridge, stream, bridge.board().now(), 8 * bridge.charTime());
  const bool done = bridge.runUntil([&] { return bridge.uart().transmitted().size() >= kStream; },
                                    bridge.charTime() * (kStream + 400));
  bridge.runUntil([] { return false; }, picosFromMillis(2));

  const Bytes out = bridge.uartOutput();
  EXPECT_TRUE(done) << "only " << out.size() << " bytes left UART0";
  EXPECT_EQ(out, stream) << FirstDifference(out, stream);
  EXPECT_EQ(bridge.seenFlags() & kLossBits, 0u) << std::hex << bridge.seenFlags();
  EXPECT_EQ(bridge.errFlag(), 0u) << std::hex << bridge.errFlag();
  EXPECT_TRUE(bridge.canOutput().empty()) << "the bridge echoed frames back onto the bus";
}

TEST(IsaTwinpipeTest, BothDirectionsAtOnceAtLineRate) {
  IsaBridge bridge;
  ASSERT_TRUE(bridge.started()) << "the bridge never set up both queues";
  const Bytes up = Pattern(kStream, 3);
  const Bytes down = Pattern(kStream, 4);
  bridge.uart().sendToChip(up, bridge.board().now());
  FrameFeeder feeder(bridge, down, bridge.board().now(), 8 * bridge.charTime());
  bridge.runUntil(
      [&] { return bridge.uart().transmitted().size() >= down.size() && bridge.canBytes() >= up.size(); },
      bridge.charTime() * (kStream + 400));
  bridge.runUntil([] { return false; }, picosFromMillis(2));

  const Bytes toCan = bridge.canOutput();
  const Bytes toUart = bridge.uartOutput();
  EXPECT_EQ(toCan, up) << FirstDifference(toCan, up);
  EXPECT_EQ(toUart, down) << FirstDifference(toUart, down);
  EXPECT_FALSE(bridge.uart().receiveOverrun());
  EXPECT_EQ(bridge.seenFlags() & kLossBits, 0u) << std::hex << bridge.seenFlags();
}

TEST(IsaTwinpipeTest, NextFrameWaitsUntilThePreviousHasLeft) {
  IsaBridge bridge;
  ASSERT_TRUE(bridge.started()) << "the bridge never set up both queues";
  // Nobody acknowledges for a while: the first frame is retried, and the
  // bytes behind it wait in the queue instead of replacing it.
  bridge.bus().setPeerAcknowledges(false);
  const Bytes bytes = Pattern(200, 6);
  bridge.uart().sendToChip(bytes, bridge.board().now());
  bridge.runUntil([] { return false; }, bridge.charTime() * 240);
  const std::vector<bench::BusRecord> attempts = bridge.bus().recordsFrom(isatest::kBoardNode);
  ASSERT_FALSE(attempts.empty()) << "the bridge never tried to send";
  ASSERT_TRUE(bridge.canOutput().empty());
  for (const bench::BusRecord& r : attempts) {
    ASSERT_EQ(r.frame, attempts.front().frame) << "another frame was loaded over the pending one";
  }

  bridge.bus().setPeerAcknowledges(true);
  bridge.runUntil([] { return false; }, picosFromMillis(10));
  const Bytes out = bridge.canOutput();
  EXPECT_EQ(out, bytes) << FirstDifference(out, bytes);
  EXPECT_EQ(bridge.seenFlags() & kLossBits, 0u) << std::hex << bridge.seenFlags();
}

// The loss bits are really read where the firmware keeps them: a stream
// offered at twice what UART0 sends overflows the CAN-to-UART queue, and
// what does come out is the stream's start and then bytes in their order.
TEST(IsaTwinpipeTest, CanStreamFasterThanUartSetsTheOverflowBitAndKeepsOrder) {
  IsaBridge bridge;
  ASSERT_TRUE(bridge.started()) << "the bridge never set up both queues";
  const Bytes stream = Pattern(4096, 5);
  FrameFeeder feeder(bridge, stream, bridge.board().now(), 4 * bridge.charTime());
  bridge.runUntil([&] { return feeder.done() && bridge.bus().idle(); }, bridge.charTime() * stream.size());
  bridge.runUntil([] { return false; }, bridge.charTime() * 300);  // what the queue and FIFO still hold

  const Bytes out = bridge.uartOutput();
  const std::uint32_t flags = bridge.errFlag();
  EXPECT_EQ(flags & kCanQueueOverflow, kCanQueueOverflow) << std::hex << flags;
  EXPECT_EQ(flags & (kUartQueueOverflow | kFrameLost), 0u) << std::hex << flags;
  EXPECT_LT(out.size(), stream.size());
  EXPECT_GT(out.size(), stream.size() / 2 - 100) << "UART0 kept sending all the while";
  EXPECT_TRUE(IsInOrderSubsequence(out, stream));
  ASSERT_GE(out.size(), 256u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 256, stream.begin())) << "the bytes that fitted come out whole";
}

}  // namespace
