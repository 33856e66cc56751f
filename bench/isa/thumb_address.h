// The memory a Thumb load or store instruction would access with the given
// registers: used to tell which instruction of a block met a memory fault.
#ifndef BENCH_ISA_THUMB_ADDRESS_H
#define BENCH_ISA_THUMB_ADDRESS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace bench {

struct MemoryAccess {
  std::uint32_t address;  // lowest byte touched
  std::uint32_t bytes;    // bytes touched from there
  bool store;
};

// For the instruction at `pc` (halfwords `first`, `second`); nullopt for
// instructions that access no memory or whose form is not covered.
std::optional<MemoryAccess> memoryAccessOf(std::uint16_t first, std::uint16_t second, std::uint32_t pc,
                                           const std::function<std::uint32_t(unsigned)>& reg);

// Register values through a block without running it: the simple forms that
// compute an address (moves, immediates, literals, shifts, add/sub of
// constants) are followed; any other write makes its registers unknown.
class RegisterTrack {
 public:
  // `reg` gives the value a register holds as the block starts; `word`
  // reads a literal from code memory.
  RegisterTrack(std::function<std::uint32_t(unsigned)> reg, std::function<std::uint32_t(std::uint32_t)> word)
      : reg_(std::move(reg)), word_(std::move(word)) {}

  // The register's value before the next instruction, if known.
  std::optional<std::uint32_t> value(unsigned n);
  // Steps over the instruction at `pc`; `writes` is what it may write.
  void step(std::uint16_t first, std::uint16_t second, std::uint32_t pc, std::uint16_t writes);

 private:
  void set(unsigned n, std::optional<std::uint32_t> v);

  std::function<std::uint32_t(unsigned)> reg_;
  std::function<std::uint32_t(std::uint32_t)> word_;
  std::uint16_t changed_ = 0;  // registers written so far
  std::uint16_t known_ = 0;    // of those, the ones whose value is known
  std::uint32_t values_[16] = {};
  bool lost_ = false;          // after IT: nothing is known any more
};

}  // namespace bench

#endif  // BENCH_ISA_THUMB_ADDRESS_H
