#include "flash_prefetch.h"

namespace bench {

std::uint32_t FlashPrefetch::run(std::uint32_t start, std::uint32_t end, bool inFlash, std::uint32_t hz) {
  const bool sequential = start == next_;
  next_ = end;
  if (!inFlash || end <= start) return 0;
  const std::uint32_t first = start & ~(kLineBytes - 1);
  const std::uint32_t last = (end - 1) & ~(kLineBytes - 1);
  const bool buffered = first == older_ || first == newer_;
  if (last != first) {
    older_ = last - kLineBytes;
    newer_ = last;
  } else if (first != newer_) {
    older_ = newer_;
    newer_ = first;
  }
  // Sequential fetches stay ahead of the core: a line of two words every
  // two cycles feeds at least one instruction a cycle.
  return hz > kNoWaitHz && !sequential && !buffered ? 1u : 0u;
}

void FlashPrefetch::reset() { next_ = older_ = newer_ = kNone; }

}  // namespace bench
