// The block hook: at every block the engine is about to run, its cycles
// charged against the slice's budget, the idle loops skipped, and the run
// ended where it must. The engine's registers are read here so that the
// hook's helpers have them inline.
#include "isa_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "chip/peripheral.h"
#include "chip/rom_table.h"
#include "counter_loop.h"
#include "isa_internal.h"
#include "thumb_address.h"

namespace bench {

using namespace isa;

std::uint32_t IsaCore::r(int id) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void IsaCore::w(int id, std::uint32_t value) { uc_reg_write(uc_, id, &value); }

void IsaCore::readState(IdleWatch::State& out) const {
  // One call for all sixteen: this runs at every pass of a loop under watch.
  static constexpr int kIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                                   UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                                   UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                   UC_ARM_REG_XPSR};
  void* values[16];
  for (unsigned i = 0; i < 16; ++i) values[i] = &out[i];
  uc_reg_read_batch(uc_, const_cast<int*>(kIds), values, 16);
}

void IsaCore::charge(std::uint64_t cycles, std::uint64_t insns) {
  pending_ += cycles;
  cycles_ += cycles;
  instructions_ += insns;
}

void IsaCore::noteSp(std::int32_t offset) {
  const std::uint32_t sp = r(UC_ARM_REG_SP);
  const std::uint32_t deepest = static_cast<std::uint32_t>(static_cast<std::int64_t>(sp) + offset);
  if (deepest < lowestSp_) lowestSp_ = deepest;
}


// Region bases are page aligned: a page's blocks start at address & ~(kPage - 1).
static_assert(kFlashEnd % BlockTable::kPage == 0 && kSramBase % BlockTable::kPage == 0 &&
              IsaCore::kRomCodeBase % BlockTable::kPage == 0);
// Flash's first page, the hot page when no other is, holds no loader entry.
static_assert(RomTable::slotCodeAddress(RomTable::kUartTable, RomTable::kUpdateUartSlot) >= BlockTable::kPage);

BlockInfo& IsaCore::lookup(std::uint32_t address, std::uint32_t size) {
  BlockTable* table;
  bool sram = false;
  if (address < kFlashEnd) {
    table = &flashBlocks_;
  } else if (address >= kSramBase && address < kSramEnd) {
    table = &sramBlocks_;
    sram = true;
  } else {
    table = &romBlocks_;
  }
  const std::uint32_t pageBase = address & ~(BlockTable::kPage - 1);
  BlockInfo* page = table->pageOf(address);
  if (table == &flashBlocks_ || (table == &romBlocks_ && romLoaded_)) makeHot(pageBase, page);
  BlockInfo& b = page[(address - pageBase) / 2];
  // SRAM's code may have been rewritten by stores the hook does not see.
  if (b.size == size && !(sram && std::memcmp(&sramShadow_[address - kSramBase], sramCode_ + (address - kSramBase), size))) {
    return b;
  }
  analyse(b, address, size, sram);
  return b;
}

// New, or code in SRAM rewritten since the block was analysed.
void IsaCore::analyse(BlockInfo& b, std::uint32_t address, std::uint32_t size, bool sram) {
  const std::uint8_t* code = codeAt(address);
  const std::uint32_t end = address < kFlashEnd ? kFlashEnd : (sram ? kSramEnd : kRomCodeEnd);
  // A block not seen before in changed flash: the engine may have
  // translated it (without running it) before the change.
  if (address < kFlashEnd && address < flashDirtyHi_ && address + size > flashDirtyLo_) {
    flashStale_ = true;
    stopSoon_ = true;
  }
  b = analyseBlock(code, size, address, end - address);
  if (flashWaits_) b.cycles += b.flashWait;
  if (sram) std::memcpy(&sramShadow_[address - kSramBase], code, size);
}

namespace {
// What few blocks hold, each handled on the hook's full path.
constexpr std::uint16_t kRareFlags = ThumbInsn::kFloat | ThumbInsn::kMultiple | ThumbInsn::kSendEvent;

// memcmp's answer for the few bytes of a block's code, without its call.
bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n > 0; --n, ++a, ++b) {
    if (*a != *b) return false;
  }
  return true;
}
}  // namespace

inline void IsaCore::watchBlock(std::uint32_t address, std::uint32_t size, const BlockInfo& b) {
  if (b.delayReg != BlockInfo::kNoReg) {
    watch_.passThrough(address, size);
    skipDelay(b);
  } else if ((b.flags & ThumbInsn::kSpinSelf) && b.insns == 1) {
    skipSpin(b);
  } else if (watch_.canResume(address)) {
    watch_.resume(address, size, b.flags, ThumbInsn::kStore, cycles_, instructions_);
  } else if (watch_.armed()) {
    const auto loop = watch_.atBlock(address, size, b.flags,
                                     ThumbInsn::kFloat | ThumbInsn::kMaskWrite | ThumbInsn::kSpUnknown |
                                         ThumbInsn::kWaitForIrq,
                                     ThumbInsn::kStore, cycles_, instructions_);
    if (loop) {
      skipLoop(*loop);
      noteQuietLoop(address);
    }
  } else {
    watch_.noteQuietBlock(address);
  }
}

inline void IsaCore::ranBlock(std::uint32_t address, const BlockInfo& b) {
  charge(b.cycles, b.insns);
  if (b.flags & ThumbInsn::kSpUnknown) attention_ |= kSampleSpBit;  // sampleSp_ = true, at once
  if (lastBlock_ != address) prevBlockLast_ = lastBlockLast_;
  lastBlock_ = address;
  lastBlockLast_ = address + b.lastOffset;
  lastBlockEnd_ = address + b.size;
  lastWait_ = b.flags & (ThumbInsn::kWaitForIrq | ThumbInsn::kWaitForEvent);
  if (b.minSp < 0) noteSp(b.minSp);  // last: a tail call
}

void IsaCore::stopAtBlock() {
  // The watch saw this block start; it starts again in the next slice.
  watch_.pause();
  uc_emu_stop(uc_);
}

void IsaCore::watchedBlock(std::uint32_t address, std::uint32_t size, const BlockInfo& b) {
  watchBlock(address, size, b);
  if (attention_ & kQuietRecordingBit) recordQuietBlock(address);  // quietRecording_, at once
  if (pending_ >= budget_) return stopAtBlock();
  ranBlock(address, b);
}

inline void IsaCore::knownBlock(std::uint32_t address, std::uint32_t size, const BlockInfo& b) {
  if (fastForward_) return watchedBlock(address, size, b);
  if (pending_ >= budget_) return stopAtBlock();
  ranBlock(address, b);
}

void IsaCore::makeHot(std::uint32_t base, BlockInfo* blocks) {
  if (loaderEntry_ - base < BlockTable::kPage) return;
  hotBase_ = base;
  hotBlocks_ = blocks;
}

void IsaCore::forgetHotPage() { makeHot(0, flashBlocks_.pageOf(0)); }

// The common path for a block known as it is: no flag raised, nothing
// rare in it. The rest takes fullBlock, which tests every case in turn.
// Calls out are tail calls, so that the common path saves no registers.
inline void IsaCore::blockOfPage(std::uint32_t address, std::uint32_t size, const BlockInfo& b) {
  if (attention_ == 0 && b.size == size && !(b.flags & kRareFlags)) return knownBlock(address, size, b);
  fullBlock(address, size);
}

void IsaCore::otherPage(std::uint32_t address, std::uint32_t size) {
  const std::uint32_t base = address & ~(BlockTable::kPage - 1);
  if (address < kFlashEnd) {
    if (BlockInfo* page = flashBlocks_.existingPage(address)) {
      makeHot(base, page);
      return blockOfPage(address, size, page[(address - base) / 2]);
    }
  } else if (address >= kSramBase && address < kSramEnd) {
    // Never hot: code in SRAM may have been rewritten by stores the hook
    // does not see, so its block is known only while its code is as it was.
    if (BlockInfo* page = sramBlocks_.existingPage(address)) {
      const BlockInfo& b = page[(address - base) / 2];
      if (b.size == size && sameBytes(&sramShadow_[address - kSramBase], sramCode_ + (address - kSramBase), size)) {
        return blockOfPage(address, size, b);
      }
    }
  }
  // ROM, whose pages lookup makes hot, or a block not known as it is.
  fullBlock(address, size);
}

// The hot page inline, every other page out of line.
inline void IsaCore::onBlock(std::uint32_t address, std::uint32_t size) {
  if (address - hotBase_ < BlockTable::kPage) {
    return blockOfPage(address, size, hotBlocks_[(address - hotBase_) / 2]);
  }
  otherPage(address, size);
}

void IsaCore::blockHook(uc_struct*, std::uint64_t address, std::uint32_t size, void* self) {
  static_cast<IsaCore*>(self)->onBlock(static_cast<std::uint32_t>(address), size);
}

void IsaCore::fullBlock(std::uint32_t address, std::uint32_t size) {
  if (stepping_) return;
  if (stopSoon_ || fault_ || error_) {
    uc_emu_stop(uc_);
    return;
  }
  if (address == loaderEntry_) {
    syncTime();
    chip_.rom().recordSerialLoaderEntry();
    halted_ = RomTable::kSerialLoaderReason;
    stopSoon_ = true;
    uc_emu_stop(uc_);
    return;
  }
  if (!romLoaded_ && address >= kRomCodeBase && address < kRomCodeEnd) {
    fault("ROM routine called, but no ROM image is loaded (" +
              (missingRom_.empty() ? std::string("none given") : missingRom_ + " not found: build the arm preset first") +
              ")",
          address, lastBlockLast_);
    uc_emu_stop(uc_);
    return;
  }
  if (maskWatch_) {
    bool maskedOnly = false;
    if (preemptingInterrupt(maskedOnly)) {
      stopSoon_ = true;
      uc_emu_stop(uc_);
      return;
    }
    maskWatch_ = maskedOnly;
  }
  if (sampleSp_) {
    sampleSp_ = false;
    noteSp(0);
  }
  BlockInfo& b = lookup(address, size);
  if (b.flags & kRareFlags) {
    if (b.flags & ThumbInsn::kSendEvent) event_ = true;
    if ((b.flags & (ThumbInsn::kFloat | ThumbInsn::kMultiple)) && !checkBlock(address, b)) {
      uc_emu_stop(uc_);
      return;
    }
  }
  if (fastForward_) watchBlock(address, size, b);
  if (quietRecording_) recordQuietBlock(address);
  // A block that starts before the slice's end runs whole.
  if (pending_ >= budget_) {
    stopAtBlock();
    return;
  }
  ranBlock(address, b);
}

// FP instructions with the FPU off and misaligned multiple transfers, found
// before the block runs. False when the block must not run.
bool IsaCore::checkBlock(std::uint32_t address, const BlockInfo& b) {
  const bool fpuOn = (chip_.scs().cpacr() & 0x00F00000u) != 0;
  // The FP instructions of a block come after its first one only by
  // integer work, which leaves the FP state alone.
  if (fpuOn && (b.flags & ThumbInsn::kFloat)) floatingPointUse();
  if (fpuOn && !(b.flags & ThumbInsn::kMultiple)) return true;
  const std::uint8_t* code = codeAt(address);
  const std::vector<BlockInsn> insns = decodeBlock(code, b.size, address);
  RegisterTrack regs([this](unsigned n) { return reg(n); },
                     [this](std::uint32_t a) {
                       try {
                         return readWord(a);
                       } catch (const ModelFault&) {
                         return 0u;  // no literal there: the engine meets the fault itself
                       }
                     });
  for (const BlockInsn& bi : insns) {
    const std::uint8_t* at = code + (bi.address - address);
    const std::uint16_t first = static_cast<std::uint16_t>(at[0] | at[1] << 8);
    const std::uint16_t second = bi.insn.length == 4 ? static_cast<std::uint16_t>(at[2] | at[3] << 8) : 0;
    if ((bi.insn.flags & ThumbInsn::kFloat) && !fpuOn) {
      usageFault(Usage::Float, bi.address, bi.address);
      return false;
    }
    if (bi.insn.flags & ThumbInsn::kMultiple) {
      // The base as the instruction starts, when the block's earlier
      // instructions compute it in a form the tracker follows.
      const auto base = regs.value(bi.insn.baseReg);
      if (base && (*base & 3u)) {
        usageFault(Usage::Unaligned, bi.address, *base);
        return false;
      }
    }
    regs.step(first, second, bi.address, bi.insn.writesRegs);
  }
  return true;
}

void IsaCore::skipDelay(const BlockInfo& b) {
  // A pass costs three cycles at any clock (the loop stays in flash's
  // buffer). With x cycles left the engine starts ceil(x / 3) passes and
  // runs each whole: skip them all, and the block hook stops at this block
  // as the engine would have, whatever x is modulo 3. A pass split over
  // two blocks (at a page end) stops between them when it starts with one
  // cycle left: then skip one pass less and let the engine run that one.
  const int reg = UC_ARM_REG_R0 + b.delayReg;
  const std::uint32_t n = r(reg);
  const std::uint64_t left = n == 0 ? (1ULL << 32) : n;
  if (left <= 1 || budget_ <= pending_) return;
  const std::uint64_t reach = b.size == 2 ? 1 : 2;  // the subs alone: split
  const std::uint64_t k = std::min((budget_ - pending_ + reach) / 3, left - 1);
  if (k == 0) return;
  w(reg, static_cast<std::uint32_t>(left - k));
  charge(3 * k, 2 * k);
  skipped_ += 2 * k;
}

void IsaCore::skipLoop(const IdleWatch::Loop& loop) {
  if (budget_ <= pending_ + 1) return;
  std::uint64_t passes = (budget_ - pending_ - 1) / loop.cycles;
  if (passes < 2) return;
  passes -= 1;  // leave the last passes before the boundary to the engine
  const std::uint64_t toSliceEnd = passes;
  std::optional<std::uint32_t> counterValue;
  if (loop.counter != IdleWatch::kNoCounter) {
    // The watch read them at this head: nothing has run since.
    const IdleWatch::State& regs = *loop.regs;
    passes = std::min(passes,
                      counterLoops_.passesAlike(*loop.blocks, &codeForWatch, this, loop.counter, loop.step, regs));
    if (passes == 0) return;
    counterValue = regs[loop.counter] + static_cast<std::uint32_t>(passes * static_cast<std::uint64_t>(
                                                                                 static_cast<std::int64_t>(loop.step)));
    w(UC_ARM_REG_R0 + static_cast<int>(loop.counter), *counterValue);
  }
  charge(passes * loop.cycles, passes * loop.insns);
  skipped_ += passes * loop.insns;
  watch_.skipped(counterValue, passes == toSliceEnd);
}

void IsaCore::skipSpin(const BlockInfo& b) {
  if (budget_ <= pending_) return;
  const std::uint64_t k = (budget_ - pending_ + b.cycles - 1) / b.cycles;
  charge(k * b.cycles, k * b.insns);
  skipped_ += k * b.insns;
}

void IsaCore::switchFlashWaits() {
  flashWaits_ = !flashWaits_;
  flashBlocks_.addFlashWaits(flashWaits_);
  sramBlocks_.addFlashWaits(flashWaits_);
  romBlocks_.addFlashWaits(flashWaits_);
}

}  // namespace bench
