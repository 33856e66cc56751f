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

  // The extra cycles of running the block [start, end), which is in flash
  // or not, at `hz`. Every block that runs passes here, whatever memory it
  // is in, so that a jump is told from straight-line code.
  std::uint32_t run(std::uint32_t start, std::uint32_t end, bool inFlash, std::uint32_t hz);
  // After a reset or a rewrite of flash: nothing buffered.
  void reset();

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::uint32_t next_ = kNone;       // where straight-line code goes on
  std::uint32_t older_ = kNone;      // the buffered lines, by their address
  std::uint32_t newer_ = kNone;
};

}  // namespace bench

#endif  // BENCH_ISA_FLASH_PREFETCH_H
