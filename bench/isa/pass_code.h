// The instructions of one pass of a loop, in the order the pass ran them,
// for the analyses that read its code (store window, counter loops).
#ifndef BENCH_ISA_PASS_CODE_H
#define BENCH_ISA_PASS_CODE_H

#include <cstdint>
#include <vector>

#include "idle_watch.h"
#include "thumb_cost.h"

namespace bench {

// Calls `each(first, second, insn)` for every instruction of `blocks`
// (`second` is 0 where no halfword follows in the block) until it returns
// false. False when it did, or when `code` has no bytes for a block.
template <typename Each>
bool forEachPassInsn(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code, const void* context,
                     Each each) {
  for (const IdleWatch::Block& b : blocks) {
    const std::uint8_t* bytes = code(context, b.address);
    if (bytes == nullptr) return false;
    for (std::uint32_t off = 0; off + 2 <= b.size;) {
      const std::uint16_t first = static_cast<std::uint16_t>(bytes[off] | bytes[off + 1] << 8);
      const std::uint16_t second =
          off + 4 <= b.size ? static_cast<std::uint16_t>(bytes[off + 2] | bytes[off + 3] << 8) : 0;
      const ThumbInsn insn = decodeThumb(first, second);
      off += insn.length;
      if (!each(first, second, insn)) return false;
    }
  }
  return true;
}

// The bytes of `blocks` end to end into `bytes`; false when `code` has none
// for a block.
bool passBytes(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code, const void* context,
               std::vector<std::uint8_t>& bytes);

// True when `blocks` are `seen` (same addresses and sizes) and their code
// still holds `seenBytes` (code in SRAM may have been rewritten).
bool samePassCode(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code, const void* context,
                  const std::vector<IdleWatch::Block>& seen, const std::vector<std::uint8_t>& seenBytes);

}  // namespace bench

#endif  // BENCH_ISA_PASS_CODE_H
