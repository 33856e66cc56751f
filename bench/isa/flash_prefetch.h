// The flash's prefetch buffer as the processor's timing sees it. Up to
// 40 MHz the flash answers in one cycle. Above that it runs at half the
// system clock, reading a 64-bit line at a time into a buffer of two lines:
// straight-line code and short loops whose target is still buffered run
// without waiting, and any other jump into flash waits one cycle for its
// line. Code in SRAM or ROM never waits and leaves the buffer as it is.
#ifndef BENCH_ISA_FLASH_PREFETCH_H
#define BENCH_ISA_FLASH_PREFETCH_H

#include <cstdint>

namespace bench {

class FlashPrefetch {
 public:
  static constexpr std::uint32_t kNoWaitHz = 40000000;
  static constexpr std::uint32_t kLineBytes = 8;

  // Whether flash has wait states, from the system clock. Turning them on
  // starts with an empty buffer.
  void setClock(std::uint32_t hz) {
    const bool waits = hz > kNoWaitHz;
    if (waits != waits_) switchWaits(waits);
  }
  bool waits() const { return waits_; }
  // With waits(): the extra cycles of running a block of flash at `start`,
  // reached from the instruction before it or by a jump (from any memory).
  std::uint32_t waitFor(std::uint32_t start, bool sequential) const {
    const std::uint32_t line = start & ~(kLineBytes - 1);
    // Sequential fetches stay ahead of the core: a line of two words every
    // two cycles feeds at least one instruction a cycle. Without branches:
    // the outcome changes from block to block and would be mispredicted.
    return static_cast<std::uint32_t>(!sequential) & static_cast<std::uint32_t>(line != older_) &
           static_cast<std::uint32_t>(line != newer_);
  }
  // With waits(): the block [start, end) of flash ran.
  void fetched(std::uint32_t start, std::uint32_t end) {
    const std::uint32_t first = start & ~(kLineBytes - 1);
    const std::uint32_t last = (end - 1) & ~(kLineBytes - 1);
    // Two lines or more: the last two stay. One line: it joins the buffer
    // unless it is the newer line already.
    const std::uint32_t kept = first == newer_ ? older_ : newer_;
    older_ = last != first ? last - kLineBytes : kept;
    newer_ = last;
  }
  // After a reset: nothing buffered, and the reset clock is below 40 MHz.
  void reset();

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  void switchWaits(bool on);

  bool waits_ = false;
  std::uint32_t older_ = kNone;      // the buffered lines, by their address
  std::uint32_t newer_ = kNone;
};

}  // namespace bench

#endif  // BENCH_ISA_FLASH_PREFETCH_H
