// How long a board certainly stays quiet: asleep, stopped, or in a loop
// only an interrupt or its own end leaves, and the quiet loop noted after
// a skip, checked again at each look.
#include "isa_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "isa_internal.h"
#include "thumb_address.h"

namespace bench {

using namespace isa;

Picos IsaCore::quietUntil() const {
  const Timeline& tl = chip_.timeline();
  Picos quiet = ~Picos{0};
  if (powered_ && !halted_) {
    const bool busy = pending_ != 0 || fault_ || error_ || resetRequested_ || excReturn_ || svc_ || busFault_ ||
                      usage_ != Usage::None || chip_.scs().nextException() != 0;
    if (busy) return tl.now();
    if (!sleeping_) quiet = idleUntil();
  }
  if (const auto next = tl.nextEventTime()) quiet = std::min(quiet, *next);
  return std::max(quiet, tl.now());
}

Picos IsaCore::idleUntil() const {
  const Picos now = chip_.timeline().now();
  const std::uint32_t pc = r(UC_ARM_REG_PC);
  const std::uint8_t* code = codeAt(pc);
  if (code == nullptr) return now;
  const std::uint32_t end = pc < kFlashEnd ? kFlashEnd : (pc >= kSramBase && pc < kSramEnd ? kSramEnd : kRomCodeEnd);
  if (end - pc < 2) return now;
  if ((code[0] | code[1] << 8) == 0xE7FE) return ~Picos{0};  // b .: only an interrupt leaves
  if (quietLoopHolds(pc)) return ~Picos{0};
  std::uint8_t reg = delayCounter(code, 4, end - pc);
  if (reg == BlockInfo::kNoReg) reg = delayCounter(code, 6, end - pc);
  if (reg == BlockInfo::kNoReg) return now;
  // Each pass is two instructions, so at least two cycles, whatever they
  // cost: the loop ends no sooner than that many cycles from here.
  const std::uint32_t n = r(UC_ARM_REG_R0 + reg);
  const std::uint64_t passes = n == 0 ? (1ULL << 32) : n;
  const std::uint32_t hz = chip_.systemClockHz();
  if (hz == 0) return now;
  return now + static_cast<Picos>(static_cast<unsigned __int128>(2 * passes) * kPicosPerSecond / hz);
}

// Whether a pass, from the head's registers on, only loads from flash and
// SRAM it names by fixed addresses, and runs from flash; notes its loads
// (the code included) in quietLoads_.
bool IsaCore::passReadsOnlyMemory(const std::vector<IdleWatch::Block>& pass, const IdleWatch::State& regs) {
  quietLoads_.clear();
  RegisterTrack track([&regs](unsigned n) { return n < 15 ? regs[n] : 0u; },
                      [this](std::uint32_t a) {
                        const std::uint8_t* p = codeAt(a);
                        return p == nullptr ? 0u : static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
                      });
  for (const IdleWatch::Block& b : pass) {
    // Code in SRAM could be other code by the next look; code in flash
    // is looked at again with the loads.
    if (b.address >= kSramBase && b.address < kSramEnd) return false;
    const std::uint8_t* code = codeAt(b.address);
    if (code == nullptr) return false;
    quietLoads_.push_back(QuietLoad{b.address, b.size});
    for (const BlockInsn& bi : decodeBlock(code, b.size, b.address)) {
      const std::uint8_t* at = code + (bi.address - b.address);
      const std::uint16_t first = static_cast<std::uint16_t>(at[0] | at[1] << 8);
      const std::uint16_t second = bi.insn.length == 4 ? static_cast<std::uint16_t>(at[2] | at[3] << 8) : 0;
      bool unknown = false;
      const auto access = memoryAccessOf(first, second, bi.address, [&](unsigned n) {
        const auto v = track.value(n);
        if (!v) unknown = true;
        return v.value_or(0);
      });
      if (unknown || (bi.insn.flags & ThumbInsn::kStore)) return false;
      if (access) {
        const bool inSram = access->address >= kSramBase && access->address < kSramEnd &&
                            kSramEnd - access->address >= access->bytes;
        const bool inFlash = access->address < kFlashEnd && kFlashEnd - access->address >= access->bytes;
        if (access->store || !(inSram || inFlash)) return false;
        quietLoads_.push_back(QuietLoad{access->address, access->bytes});
      } else if (bi.insn.flags & ThumbInsn::kMultiple) {
        return false;  // a load whose memory is not followed
      }
      track.step(first, second, bi.address, bi.insn.writesRegs);
    }
  }
  // A block met twice in a pass would need the registers of each visit.
  for (std::size_t i = 0; i < pass.size(); ++i) {
    for (std::size_t j = i + 1; j < pass.size(); ++j) {
      if (pass[i].address == pass[j].address) return false;
    }
  }
  return true;
}

void IsaCore::noteQuietLoop(std::uint32_t head) {
  IdleWatch::State headRegs;
  const std::vector<IdleWatch::Block>* pass = watch_.idlePass(headRegs);
  if (pass == nullptr || pass->front().address != head) {
    quietKnown_ = quietRecording_ = false;
    return;
  }
  // Read from the engine only for a loop that may be quiet: most skipped
  // loops read a peripheral.
  IdleWatch::State regs;
  readState(regs);
  if (headRegs != regs) {
    quietKnown_ = quietRecording_ = false;
    return;
  }
  const bool sameLoop = quietHead_ == head && quietRegs_ == regs && quietBlocks_.size() == pass->size() &&
                        std::equal(pass->begin(), pass->end(), quietBlocks_.begin(),
                                   [](const IdleWatch::Block& a, const IdleWatch::Block& b) {
                                     return a.address == b.address && a.size == b.size;
                                   });
  // The same pass from the same registers over the same code and memory
  // goes as it went: the last verdict and the registers noted at its blocks
  // stand (a loop skipped between interrupts comes here at every skip). A
  // refusal may have stopped before noting every load; keeping it only
  // keeps slices short.
  if (sameLoop && quietAnalysed_ && (quietRefused_ || quietLoadsAsNoted())) {
    quietKnown_ = !quietRefused_;
    quietRecording_ = quietKnown_ && std::find(quietRecorded_.begin(), quietRecorded_.end(), false) != quietRecorded_.end();
    return;
  }
  quietHead_ = head;
  quietRegs_ = regs;
  quietBlocks_.assign(pass->begin(), pass->end());
  quietAnalysed_ = true;
  quietRefused_ = !passReadsOnlyMemory(*pass, regs);
  if (quietRefused_) {
    quietKnown_ = quietRecording_ = false;
    return;
  }
  // The head's registers are these; the other blocks' come as the engine
  // runs them.
  quietBlockRegs_.assign(pass->size(), IdleWatch::State{});
  quietRecorded_.assign(pass->size(), false);
  quietBlockRegs_[0] = regs;
  quietRecorded_[0] = true;
  quietRecording_ = quietBlocks_.size() > 1;
  quietBytes_.clear();
  for (const QuietLoad& l : quietLoads_) {
    const std::uint8_t* p = codeAt(l.address);
    quietBytes_.insert(quietBytes_.end(), p, p + l.bytes);
  }
  quietKnown_ = true;
}

bool IsaCore::quietLoadsAsNoted() const {
  std::size_t at = 0;
  for (const QuietLoad& l : quietLoads_) {
    if (std::memcmp(codeAt(l.address), quietBytes_.data() + at, l.bytes) != 0) return false;
    at += l.bytes;
  }
  return true;
}

void IsaCore::recordQuietBlock(std::uint32_t address) {
  for (std::size_t i = 0; i < quietBlocks_.size(); ++i) {
    if (quietBlocks_[i].address != address) continue;
    if (!quietRecorded_[i]) {
      readState(quietBlockRegs_[i]);
      quietRecorded_[i] = true;
    }
    quietRecording_ = std::find(quietRecorded_.begin(), quietRecorded_.end(), false) != quietRecorded_.end();
    return;
  }
  // The program left the loop.
  quietKnown_ = quietRecording_ = false;
}

// The quiet loop noted last is still the watch's, the processor stands at
// one of its blocks with the registers it has there on every pass, and what
// the pass reads is as it was: it goes round until an interrupt.
bool IsaCore::quietLoopHolds(std::uint32_t pc) const {
  if (!fastForward_ || !quietKnown_) return false;
  IdleWatch::State headRegs;
  const std::vector<IdleWatch::Block>* pass = watch_.idlePass(headRegs);
  if (pass == nullptr || pass->front().address != quietHead_ || headRegs != quietRegs_) return false;
  std::size_t k = 0;
  while (k < quietBlocks_.size() && quietBlocks_[k].address != pc) ++k;
  if (k == quietBlocks_.size() || !quietRecorded_[k]) return false;
  IdleWatch::State regs;
  readState(regs);
  if (regs != quietBlockRegs_[k]) return false;
  return quietLoadsAsNoted();
}

}  // namespace bench
