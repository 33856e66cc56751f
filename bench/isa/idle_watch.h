// Finds a program loop that repeats without effect: the same registers at
// the loop's head on consecutive passes, the same peripheral reads with the
// same values, no peripheral write, and SRAM unchanged. Until the next event
// (which the caller reports by reset()) every further pass is the same, so
// the caller may skip passes and charge only their time.
#ifndef BENCH_ISA_IDLE_WATCH_H
#define BENCH_ISA_IDLE_WATCH_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace bench {

class IdleWatch {
 public:
  // The registers compared at the loop's head: r0-r12, SP, LR, xPSR.
  using State = std::array<std::uint32_t, 16>;
  using ReadState = void (*)(void* context, State& out);

  struct Loop {
    std::uint64_t cycles;  // one pass
    std::uint64_t insns;
  };

  IdleWatch(const std::uint8_t* sram, std::uint32_t sramSize, ReadState read, void* context);

  // Anything that may change what the loop sees: an event ran, an
  // interrupt was taken, the run started or stopped.
  void reset();
  // A peripheral read; `sideEffects` for reads that change the peripheral
  // every time (a FIFO's data register).
  void noteRead(std::uint32_t address, std::uint32_t value, unsigned size, bool sideEffects);
  void noteWrite();
  // A block ran without the watch looking at it.
  void noteQuietBlock() {
    if (!armed_ && ++quiet_ >= backoff_) arm();
  }
  bool armed() const { return armed_; }

  // At the start of a block while armed. Returns the loop once confirmed.
  std::optional<Loop> atBlock(std::uint32_t address, std::uint16_t flags, std::uint16_t rejectFlags,
                              std::uint16_t storeFlag, std::uint64_t cycles, std::uint64_t insns);
  // The caller skipped passes: the watch was right, look again soon next time.
  void skipped() {
    backoff_ = kMinBackoff;
    readsUntilArm_ = 0;
  }

 private:
  static constexpr std::uint32_t kNoHead = 0xFFFFFFFF;
  static constexpr unsigned kMinBackoff = 64;
  static constexpr unsigned kMaxBackoff = 1u << 16;
  static constexpr unsigned kMaxBlocks = 64;  // blocks in one pass
  static constexpr std::uint64_t kSeed = 1469598103934665603ULL;

  void arm();
  void giveUp();
  void startPass(std::uint64_t cycles, std::uint64_t insns);

  const std::uint8_t* sram_;
  std::uint32_t sramSize_;
  ReadState read_;
  void* context_;

  bool armed_ = false;
  unsigned quiet_ = 0;
  unsigned backoff_ = kMinBackoff;
  unsigned readsUntilArm_ = 0;  // after a failed look, reads to wait before the next
  struct Seen {
    std::uint32_t address;
    std::uint32_t value;
  };
  std::array<Seen, 4> recent_{};
  unsigned recentNext_ = 0;

  std::uint32_t head_ = kNoHead;
  State first_{};
  unsigned passes_ = 0;
  unsigned blocks_ = 0;
  bool stores_ = false;
  std::uint64_t hash_ = kSeed;
  std::uint64_t prevHash_ = 0;
  std::uint64_t passCycles_ = 0, passInsns_ = 0;
  std::uint64_t prevCycles_ = 0, prevInsns_ = 0;
  bool haveSnapshot_ = false;
  std::vector<std::uint8_t> snapshot_;
};

}  // namespace bench

#endif  // BENCH_ISA_IDLE_WATCH_H
