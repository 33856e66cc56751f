// Per translation block facts (cost, effects, idle patterns), cached by the
// block's start address in a flat table per 4 KB page of code space, so the
// block hook finds them with two loads.
#ifndef BENCH_ISA_BLOCK_CACHE_H
#define BENCH_ISA_BLOCK_CACHE_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "thumb_cost.h"

namespace bench {

struct BlockInfo {
  std::uint16_t size = 0;       // bytes; 0 while not analysed
  std::uint16_t insns = 0;
  std::uint32_t cycles = 0;     // at the present clock: with flashWait while flash waits
  std::uint16_t flags = 0;      // union of the instructions' ThumbInsn flags
  std::int16_t minSp = 0;       // lowest SP offset reached, relative to entry (<= 0)
  std::uint16_t lastOffset = 0; // byte offset of the last instruction
  std::uint16_t lastStart = 0;  // cycles before the last instruction starts
  std::uint8_t delayReg = kNoReg;  // the counter of a `subs rN, #1; bne` delay loop
  std::uint8_t flashWait = 0;   // cycles more above 40 MHz (see flash_prefetch.h)
  static constexpr std::uint8_t kNoReg = 0xFF;
};

// Decodes the block of `size` bytes at `code` (its first byte); `available`
// bytes of code memory follow `code`.
BlockInfo analyseBlock(const std::uint8_t* code, std::uint32_t size, std::uint32_t address, std::uint32_t available);
// The counter register of a delay loop starting at `code`, or kNoReg.
std::uint8_t delayCounter(const std::uint8_t* code, std::uint32_t size, std::uint32_t available);

// Instruction by instruction: cycles and flags of each, for the slow paths
// (partial runs, fault checks).
struct BlockInsn {
  std::uint32_t address;
  ThumbInsn insn;
};
std::vector<BlockInsn> decodeBlock(const std::uint8_t* code, std::uint32_t size, std::uint32_t address);

// One region of code space (flash, SRAM or ROM) with a lazily allocated
// table of block facts.
class BlockTable {
 public:
  BlockTable(std::uint32_t base, std::uint32_t size) : base_(base), size_(size), pages_((size + kPage - 1) / kPage) {}

  bool contains(std::uint32_t address) const { return address - base_ < size_; }

  // Bytes of code space per page of the table.
  static constexpr std::uint32_t kPage = 4096;

  // The blocks of the page that holds `address` if it holds any yet, else
  // null; never allocates. `address` lies in the region.
  BlockInfo* existingPage(std::uint32_t address) {
    const auto& page = pages_[(address - base_) / kPage];
    return page ? page->data() : nullptr;
  }
  // The blocks of the page that holds `address`, one per halfword from the
  // page's start; valid until clear().
  BlockInfo* pageOf(std::uint32_t address) {
    auto& page = pages_[(address - base_) / kPage];
    if (!page) {
      page = std::make_unique<Page>();
    }
    return page->data();
  }

  // Adds every analysed block's flashWait to its cycles, or takes it away:
  // the caller keeps track of which the blocks hold.
  void addFlashWaits(bool add);

  // Forgets every block that overlaps [address, address + length).
  void invalidate(std::uint32_t address, std::uint32_t length);
  // Whether any known block overlaps [address, address + length).
  bool overlaps(std::uint32_t address, std::uint32_t length) const;
  void clear() {
    for (auto& p : pages_) p.reset();
  }

 private:
  static constexpr std::uint32_t kLongestBlock = 4096;
  using Page = std::array<BlockInfo, kPage / 2>;
  std::uint32_t base_;
  std::uint32_t size_;
  std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace bench

#endif  // BENCH_ISA_BLOCK_CACHE_H
