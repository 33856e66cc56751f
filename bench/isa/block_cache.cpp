/*
 * Derives the cost, stack depth and delay-loop facts of a code block, and keeps a table of such
 * facts in step with code and clock changes. analyseBlock() sums over the instructions
 * decodeBlock() yields and asks delayCounter() about the loop pattern. invalidate() and overlaps()
 * share one scan over possible block starts, in which size 0 means no block.
 */
#include "block_cache.h"

#include <algorithm>

#include "flash_prefetch.h"

namespace bench {

namespace {
std::uint16_t halfwordAt(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
}  // namespace

std::vector<BlockInsn> decodeBlock(const std::uint8_t* code, std::uint32_t size, std::uint32_t address) {
  std::vector<BlockInsn> out;
  std::uint32_t off = 0;
  while (off + 2 <= size) {
    const std::uint16_t first = halfwordAt(code + off);
    // A lone halfword at the end is decoded with 0 as its second half, so nothing past `size` is
    // read.
    const std::uint16_t second = off + 4 <= size ? halfwordAt(code + off + 2) : 0;
    ThumbInsn in = decodeThumb(first, second);
    out.push_back({address + off, in});
    off += in.length;
  }
  return out;
}

std::uint8_t delayCounter(const std::uint8_t* code, std::uint32_t size, std::uint32_t available) {
  // subs rN, #1 ; bne back to the subs (bne.n, or bne.w as code placed in
  // SRAM gets it). The engine ends a block at each 1 KB page, so the pair
  // may be split over two blocks: the branch is then read from memory.
  if (size < 2 || available < 4 || (halfwordAt(code) & 0xF8FFu) != 0x3801u) return BlockInfo::kNoReg;
  // The mask above dropped the register bits: 0x3B01 passes as 0x3801 and gives register 3 here.
  const std::uint8_t reg = static_cast<std::uint8_t>((halfwordAt(code) >> 8) & 7u);
  const std::uint16_t b0 = halfwordAt(code + 2);
  // The offset in 0xD1FD is -6 bytes from the branch's address plus 4: code + 2 + 4 - 6 is the
  // subs again.
  if (b0 == 0xD1FDu && (size == 4 || size == 2)) return reg;
  if (available >= 6 && b0 == 0xF47Fu && halfwordAt(code + 4) == 0xAFFDu && (size == 6 || size == 2)) return reg;
  return BlockInfo::kNoReg;
}

BlockInfo analyseBlock(const std::uint8_t* code, std::uint32_t size, std::uint32_t address, std::uint32_t available) {
  BlockInfo b;
  b.size = static_cast<std::uint16_t>(size);
  int sp = 0;
  int minSp = 0;
  std::uint32_t cycles = 0;
  const std::vector<BlockInsn> insns = decodeBlock(code, size, address);
  for (const BlockInsn& bi : insns) {
    b.lastOffset = static_cast<std::uint16_t>(bi.address - address);
    // Taken before this instruction's cycles are added, and capped to fit 16 bits.
    b.lastStart = static_cast<std::uint16_t>(std::min<std::uint32_t>(cycles, 0xFFFF));
    cycles += bi.insn.cycles;
    b.flags |= bi.insn.flags;
    sp += bi.insn.spDelta;
    // Deltas of -16, +8 and -4 give sums of -16, -8 and -12, so minSp is -16.
    minSp = std::min(minSp, sp);
  }
  b.insns = static_cast<std::uint16_t>(insns.size());
  // The bare cost: flashWait, found below, is not included.
  b.cycles = cycles;
  b.minSp = static_cast<std::int16_t>(std::max(minSp, -32768));
  b.delayReg = delayCounter(code, size, available);
  if (!insns.empty()) {
    const BlockInsn& last = insns.back();
    const std::uint8_t* at = code + (last.address - address);
    const bool whole32 = last.insn.length == 4 && last.address - address + 4 <= size;
    const std::uint16_t second = whole32 ? halfwordAt(at + 2) : 0;
    b.flashWait = flashWaitOfBlock(address, address + size, last.insn,
                                   directBranchTarget(halfwordAt(at), second, last.address));
  }
  return b;
}

// Calls `each` for every known block that overlaps [address, address + length)
// until it returns true; says whether it did.
template <typename Pages, typename Each>
static bool forOverlapping(Pages& pages, std::uint32_t base, std::uint32_t size, std::uint32_t pageBytes,
                           std::uint32_t longest, std::uint32_t address, std::uint32_t length, Each each) {
  if (length == 0) return false;
  // Held in 64 bits, so a range ending at the top of the address space does not wrap to 0.
  const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
  // A block that starts up to `longest` bytes earlier can still reach `address`, so the scan
  // starts that far back, or at the base.
  const std::uint32_t from = address - base > longest ? address - longest : base;
  for (std::uint64_t a = std::max(from, base) & ~1u; a < end && a < static_cast<std::uint64_t>(base) + size; a += 2) {
    const std::uint32_t off = static_cast<std::uint32_t>(a) - base;
    auto& page = pages[off / pageBytes];
    if (!page) {
      // The loop adds the last 2 bytes: from offset 16, 4078 + 2 reaches offset 4096.
      a += pageBytes - (off % pageBytes) - 2;  // skip to the next page
      continue;
    }
    auto& b = (*page)[(off % pageBytes) / 2];
    // A block at 0x100 of 6 bytes overlaps a range from 0x104, but not one from 0x106.
    if (b.size != 0 && a + b.size > address && each(b)) return true;
  }
  return false;
}

void BlockTable::addFlashWaits(bool add) {
  for (auto& page : pages_) {
    if (!page) continue;
    for (BlockInfo& b : *page) {
      if (b.size == 0) continue;
      // Calls must alternate, or the wait is counted twice or taken off twice.
      b.cycles = add ? b.cycles + b.flashWait : b.cycles - b.flashWait;
    }
  }
}

void BlockTable::invalidate(std::uint32_t address, std::uint32_t length) {
  forOverlapping(pages_, base_, size_, kPage, kLongestBlock, address, length, [](BlockInfo& b) {
    b = BlockInfo{};
    // False keeps the scan going, so every overlapping block is reset.
    return false;
  });
}

bool BlockTable::overlaps(std::uint32_t address, std::uint32_t length) const {
  return forOverlapping(pages_, base_, size_, kPage, kLongestBlock, address, length,
                        [](const BlockInfo&) { return true; });
}

}  // namespace bench
