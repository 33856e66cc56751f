#include "counter_loop.h"

#include <algorithm>

#include "pass_code.h"
#include "thumb_cost.h"
#include "thumb_regs.h"

namespace bench {

namespace {

constexpr std::uint16_t bitOf(unsigned n) { return static_cast<std::uint16_t>(1u << (n & 15u)); }

bool isIt(std::uint16_t first) { return (first & 0xFF00) == 0xBF00 && (first & 0x000F) != 0; }

// The instructions an IT makes conditional: one more than the mask's bits
// above its lowest set one.
unsigned itLength(std::uint16_t first) {
  const unsigned mask = first & 0xFu;
  return (mask & 1u) ? 4 : (mask & 2u) ? 3 : (mask & 4u) ? 2 : 1;
}

bool addOperand(CounterShape& shape, std::uint32_t k) {
  if (shape.nPoints + 2 > CounterShape::kMaxPoints) return false;
  shape.points[shape.nPoints++] = k;
  shape.points[shape.nPoints++] = k + 0x80000000u;
  return true;
}

}  // namespace

CounterShape counterShapeOf(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code, const void* context,
                            unsigned counter) {
  CounterShape shape;
  if (counter > 12 || blocks.empty()) return shape;
  const std::uint16_t mine = bitOf(counter);
  std::uint16_t& written = shape.written;
  unsigned& steps = shape.steps;
  std::int64_t& stepSum = shape.stepSum;
  unsigned(&comparedWith)[CounterShape::kMaxPoints] = shape.comparedWith;
  unsigned& nCompared = shape.nCompared;
  constexpr unsigned kMaxPoints = CounterShape::kMaxPoints;
  auto operand = [&](std::uint32_t k) { return addOperand(shape, k); };
  // An add or subtract of a constant on the counter: the step.
  auto stepBy = [&](std::uint32_t imm, bool sub) {
    ++steps;
    stepSum += sub ? -static_cast<std::int64_t>(imm) : imm;
    return operand(sub ? imm : 0u - imm);
  };
  unsigned conditional = 0;  // instructions left in an IT block
  const bool followed =
      forEachPassInsn(blocks, code, context, [&](std::uint16_t first, std::uint16_t second, const ThumbInsn& insn) {
        const bool inIt = conditional > 0;
        if (inIt) --conditional;
        if (isIt(first)) {
          if (inIt) return false;
          conditional = itLength(first);
          return true;
        }
        const std::uint16_t writes = writesOf(first, second, insn);
        written |= writes;
        // A conditional instruction away from the counter runs as a branch
        // on the same flags would: alike on every pass between two points.
        // On the counter it would step or compare only on some passes.
        if (((readsOf(first, second) | writes) & mine) == 0) return true;
        if (inIt || insn.length != 2) return false;
        if ((first & 0xF000) == 0x3000 && ((first >> 8) & 7u) == counter) {  // adds/subs rC, #imm8
          return stepBy(first & 0xFFu, (first & 0x0800) != 0);
        }
        if ((first & 0xFC00) == 0x1C00 && (first & 7u) == counter && ((first >> 3) & 7u) == counter) {
          return stepBy((first >> 6) & 7u, (first & 0x0200) != 0);  // adds/subs rC, rC, #imm3
        }
        if ((first & 0xF800) == 0x2800 && ((first >> 8) & 7u) == counter) {  // cmp rC, #imm8
          return operand(first & 0xFFu);
        }
        if ((first & 0xFFC0) == 0x4280 || (first & 0xFF00) == 0x4500) {  // cmp rn, rm
          const bool low = (first & 0xFFC0) == 0x4280;
          const unsigned rn = low ? (first & 7u) : ((first & 7u) | ((first >> 4) & 8u));
          const unsigned rm = low ? ((first >> 3) & 7u) : ((first >> 3) & 15u);
          if (rn == rm || (rn != counter && rm != counter)) return false;
          const unsigned other = rn == counter ? rm : rn;
          if (other > 13 || nCompared == kMaxPoints) return false;
          comparedWith[nCompared++] = other;
          return true;
        }
        // cbz/cbnz: zero is already a point. Any other use is not followed.
        return (first & 0xF500) == 0xB100 && (first & 7u) == counter;
      });
  shape.followed = followed;
  return shape;
}

std::uint64_t counterPassesFrom(const CounterShape& code, unsigned counter, std::int32_t step,
                                const IdleWatch::State& regs) {
  if (!code.followed || counter > 12 || step == 0) return 0;
  if (code.steps != 1 || code.stepSum != step) return 0;
  CounterShape shape = code;  // the compared registers' values join its points
  for (unsigned i = 0; i < shape.nCompared; ++i) {
    if ((shape.written & bitOf(shape.comparedWith[i])) || !addOperand(shape, regs[shape.comparedWith[i]])) return 0;
  }
  const std::uint32_t* points = shape.points;
  const unsigned nPoints = shape.nPoints;
  // The counter runs through c - step (the pass seen) to c + k * step; no
  // point may lie on that stretch, copies a wrap away included.
  const std::int64_t c = regs[counter];
  const std::int64_t s = step;
  constexpr std::int64_t kWrap = std::int64_t{1} << 32;
  if (s > 0) {
    const std::int64_t lo = c - s;
    std::int64_t q = INT64_MAX;
    for (unsigned i = 0; i < nPoints; ++i) {
      for (const std::int64_t v : {std::int64_t{points[i]} - kWrap, std::int64_t{points[i]}, std::int64_t{points[i]} + kWrap}) {
        if (v >= lo) q = std::min(q, v);
      }
    }
    return q <= c ? 0 : static_cast<std::uint64_t>((q - c - 1) / s);
  }
  const std::int64_t hi = c - s;
  std::int64_t q = INT64_MIN;
  for (unsigned i = 0; i < nPoints; ++i) {
    for (const std::int64_t v : {std::int64_t{points[i]} - kWrap, std::int64_t{points[i]}, std::int64_t{points[i]} + kWrap}) {
      if (v <= hi) q = std::max(q, v);
    }
  }
  return q >= c ? 0 : static_cast<std::uint64_t>((c - q - 1) / -s);
}

std::uint64_t counterPassesAlike(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code,
                                 const void* context, unsigned counter, std::int32_t step,
                                 const IdleWatch::State& regs) {
  return counterPassesFrom(counterShapeOf(blocks, code, context, counter), counter, step, regs);
}

std::uint64_t CounterLoopCache::passesAlike(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code,
                                            const void* context, unsigned counter, std::int32_t step,
                                            const IdleWatch::State& regs) {
  if (!known_ || counter != counter_ || !samePassCode(blocks, code, context, blocks_, bytes_)) {
    shape_ = counterShapeOf(blocks, code, context, counter);
    counter_ = counter;
    blocks_ = blocks;
    // Code without bytes is not followed: decoded again at the next look.
    known_ = passBytes(blocks, code, context, bytes_);
  }
  return counterPassesFrom(shape_, counter, step, regs);
}

}  // namespace bench
