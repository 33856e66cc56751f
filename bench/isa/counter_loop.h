// How far a polling loop bounded by a counter may be skipped. Every pass of
// such a loop moves one register by the same step and leaves everything
// else as it was; the passes stay alike until a comparison on the counter
// (or the flags of its step) would come out differently.
#ifndef BENCH_ISA_COUNTER_LOOP_H
#define BENCH_ISA_COUNTER_LOOP_H

#include <cstdint>
#include <vector>

#include "idle_watch.h"

namespace bench {

// What the code of a pass says about a counter loop, whatever the registers
// hold: the decoding, done once for a loop that is skipped many times.
struct CounterShape {
  static constexpr unsigned kMaxPoints = 16;
  bool followed = false;  // the code touches the counter only in forms followed
  // Values of the counter at which the outcome of a comparison or of the
  // step's flags may change: wrapping (0), the sign (2^31), and for each
  // operand K of a subtraction the points where counter - K crosses 0 or 2^31.
  std::uint32_t points[kMaxPoints] = {0, 0x80000000u};
  unsigned nPoints = 2;
  unsigned comparedWith[kMaxPoints] = {};  // registers the counter is compared with
  unsigned nCompared = 0;
  std::uint16_t written = 0;  // registers the pass writes
  unsigned steps = 0;         // adds and subtracts of a constant on the counter
  std::int64_t stepSum = 0;
};

CounterShape counterShapeOf(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code, const void* context,
                            unsigned counter);

// counterPassesAlike from the shape of the pass's code.
std::uint64_t counterPassesFrom(const CounterShape& shape, unsigned counter, std::int32_t step,
                                const IdleWatch::State& regs);

// The passes from the loop's head (registers `regs`, the counter holding
// regs[counter]) that run exactly as the pass just completed did. 0 unless
// the code of `blocks` touches the counter only by one add or subtract of a
// constant (the step) and by comparisons with constants or with registers
// the loop never writes. `code` gives the bytes at a block's address.
std::uint64_t counterPassesAlike(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code,
                                 const void* context,
                                 unsigned counter, std::int32_t step, const IdleWatch::State& regs);

// counterPassesAlike for the loops one board skips: the code of a pass is
// decoded again only when the loop's blocks, their bytes or its counter change.
class CounterLoopCache {
 public:
  std::uint64_t passesAlike(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code, const void* context,
                            unsigned counter, std::int32_t step, const IdleWatch::State& regs);

 private:
  bool known_ = false;
  unsigned counter_ = IdleWatch::kNoCounter;
  std::vector<IdleWatch::Block> blocks_;
  std::vector<std::uint8_t> bytes_;
  CounterShape shape_;
};

}  // namespace bench

#endif  // BENCH_ISA_COUNTER_LOOP_H
