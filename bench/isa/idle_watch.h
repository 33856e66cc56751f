// Finds a program loop that repeats without effect: the same registers at
// the loop's head on consecutive passes, the same peripheral reads with the
// same values, no peripheral write, and SRAM unchanged. Until the next event
// (which the caller reports by reset()) every further pass is the same, so
// the caller may skip passes and charge only their time.
//
// SRAM is compared where the pass's stores may land (its stack, fixed
// addresses) when the code shows where that is, else all of it.
//
// A loop bounded by a counter (a poll that gives up after so many reads)
// changes one register by the same step every pass and nothing else: the
// watch reports that register and step with the blocks of the pass, and the
// caller decides from the code how many passes stay alike.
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
  // The bytes of code at an address, or nullptr.
  using CodeAt = const std::uint8_t* (*)(const void* context, std::uint32_t address);

  static constexpr unsigned kNoCounter = 0xFF;
  struct Block {
    std::uint32_t address;
    std::uint32_t size;
  };
  struct Loop {
    std::uint64_t cycles;  // one pass
    std::uint64_t insns;
    unsigned counter = kNoCounter;  // r0-r12: the register that steps each pass
    std::int32_t step = 0;
    const std::vector<Block>* blocks = nullptr;  // of the last pass, head first; set with a counter
    const State* regs = nullptr;  // at the head now; set with a counter
  };

  // `sram` holds the SRAM at `sramBase`.
  IdleWatch(const std::uint8_t* sram, std::uint32_t sramBase, std::uint32_t sramSize, ReadState read, CodeAt code,
            void* context);

  // Anything that may change what the loop sees: an event ran, an
  // interrupt was taken, the run started or stopped.
  // It also makes the watch look again soon: a look that failed before the
  // event says nothing about the loop after it.
  void reset();
  // The run stopped or starts at a slice boundary that no event of the
  // board's caused: like reset(), but the loop skipped last may be taken up
  // again where it was left (resume).
  void pause();
  // Whether `address` is the head of a loop that resume() may take up.
  bool canResume(std::uint32_t address) const { return resumable_ && address == resumeHead_; }
  // At that head: if registers and the SRAM the loop stores to are as they
  // were when it was last skipped, the watch stands as after one pass of it,
  // so the next pass alone confirms the loop (its reads must be the same).
  // A counter loop's counter may stand anywhere: the next pass must move it
  // by the loop's step, and the caller judges the skip from the code again.
  void resume(std::uint32_t address, std::uint32_t size, std::uint16_t flags, std::uint16_t storeFlag,
              std::uint64_t cycles, std::uint64_t insns);
  // A peripheral read; `sideEffects` for reads that change the peripheral
  // every time (a FIFO's data register).
  void noteRead(std::uint32_t address, std::uint32_t value, unsigned size, bool sideEffects);
  void noteWrite();
  // A block ran without the watch looking at it. Where the last loop
  // skipped that reads no peripheral lies, the watch looks again at once:
  // a board run in short slices meets the same idle loop in each.
  void noteQuietBlock(std::uint32_t address) {
    if (!armed_ && !resting_ && (address == lastLoop_ || ++quiet_ >= backoff_)) arm();
  }
  bool armed() const { return armed_; }
  // The blocks of a pass of the loop skipped last, head first, when nothing
  // has reset the watch since and the pass reads no peripheral, stores
  // nothing and counts nothing: such a loop goes round as long as the
  // memory it reads stays. `regs` are set to the registers at its head.
  const std::vector<Block>* idlePass(State& regs) const;

  // At the start of a block while armed. Returns the loop once confirmed.
  std::optional<Loop> atBlock(std::uint32_t address, std::uint32_t size, std::uint16_t flags,
                              std::uint16_t rejectFlags, std::uint16_t storeFlag, std::uint64_t cycles,
                              std::uint64_t insns);
  // A block the caller handled itself (a delay loop) ran inside the pass.
  void passThrough(std::uint32_t address, std::uint32_t size);
  // The caller skipped passes: the watch was right, look again soon next time.
  // After a counter loop's skip, `counterValue` is what the caller left in
  // the counter at the head.
  // `toSliceEnd`: the skip left at most two passes before the slice ends,
  // so there is nothing more to skip until the next pause() or reset():
  // the watch rests, and the passes left cost the same whatever way the
  // cycles fall. A write (the program left the loop) wakes it.
  void skipped(std::optional<std::uint32_t> counterValue = std::nullopt, bool toSliceEnd = false);

 private:
  static constexpr std::uint32_t kNoHead = 0xFFFFFFFF;
  static constexpr unsigned kMinBackoff = 64;
  static constexpr unsigned kMaxBackoff = 1u << 16;
  static constexpr unsigned kMaxBlocks = 64;  // blocks in one pass
  static constexpr unsigned kMaxRecorded = 2 * kMaxBlocks;  // with the caller's own blocks
  static constexpr std::uint64_t kSeed = 1469598103934665603ULL;

  void arm();
  void giveUp();
  void startPass(std::uint64_t cycles, std::uint64_t insns);
  void record(std::uint32_t address, std::uint32_t size);
  bool storeWindow(const State& now, std::uint32_t& lo, std::uint32_t& hi);

  const std::uint8_t* sram_;
  std::uint32_t sramBase_;
  std::uint32_t sramSize_;
  ReadState read_;
  CodeAt code_;
  void* context_;

  bool armed_ = false;
  bool resting_ = false;  // after a skip to the slice's end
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
  std::uint32_t lastLoop_ = kNoHead;  // the head of the last loop skipped
  State prev_{};  // at the head, the pass before
  unsigned counter_ = kNoCounter;  // of the pass before
  std::int32_t step_ = 0;
  std::vector<Block> pass_;      // blocks of the present pass
  std::vector<Block> lastPass_;  // blocks of the pass just completed
  bool passOverflow_ = false;    // too many blocks recorded to analyse
  unsigned passes_ = 0;
  unsigned blocks_ = 0;
  bool stores_ = false;
  std::uint64_t hash_ = kSeed;
  std::uint64_t prevHash_ = 0;
  std::uint64_t passCycles_ = 0, passInsns_ = 0;
  std::uint64_t prevCycles_ = 0, prevInsns_ = 0;
  bool haveSnapshot_ = false;
  std::uint32_t snapFrom_ = 0, snapTo_ = 0;  // the stretch of SRAM (offsets) the snapshot holds
  std::vector<std::uint8_t> snapshot_;
  // The loop skipped last, for resume().
  bool resumeSaved_ = false;  // skipped() saw one
  bool resumable_ = false;    // ... and a pause() came since
  std::uint32_t resumeHead_ = kNoHead;
  State resumeRegs_{};
  unsigned resumeCounter_ = kNoCounter;
  std::int32_t resumeStep_ = 0;
  std::uint64_t resumeHash_ = 0, resumeCycles_ = 0, resumeInsns_ = 0;
  bool resumeStores_ = false;
  std::uint32_t resumeFrom_ = 0, resumeTo_ = 0;
  std::vector<std::uint8_t> resumeSnapshot_;
  std::vector<Block> resumeBlocks_;  // of a pass that reads and stores nothing
  // A store window found, and for which pass, code and registers.
  struct StoreWindow {
    bool known = false;
    bool ok = false;
    std::uint32_t lo = 0, hi = 0;
    std::vector<Block> blocks;
    std::vector<std::uint8_t> code;
    State regs{};
    std::uint16_t written = 0;  // registers the pass writes: their values do not matter
  };
  // The last two, the latest first: a loop whose pass goes one of two ways
  // (a flag up or down between slices) finds either without decoding again.
  std::array<StoreWindow, 2> windows_;
};

}  // namespace bench

#endif  // BENCH_ISA_IDLE_WATCH_H
