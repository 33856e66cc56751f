// CCR.DIV_0_TRP and CCR.UNALIGN_TRP for the instruction-level core. The
// engine itself divides by zero to 0 and makes unaligned single accesses,
// so while either bit is set an instruction hook looks at each instruction
// before it runs; with both clear there is no hook, and no cost.
#include <unicorn/unicorn.h>

#include <cstring>
#include <stdexcept>

#include "chip/scs.h"
#include "isa_core.h"
#include "isa_internal.h"
#include "thumb_address.h"
#include "thumb_cost.h"

namespace bench {

using namespace isa;

namespace {

// SDIV or UDIV (T1): the divisor register, or -1.
int divisorOf(std::uint16_t hw, std::uint16_t hw2) {
  if (((hw & 0xFFF0u) == 0xFB90u || (hw & 0xFFF0u) == 0xFBB0u) && (hw2 & 0xF0F0u) == 0xF0F0u) {
    return hw2 & 0xFu;
  }
  return -1;
}

// LDR/STR/LDRH/STRH/LDRSH in any single-register form: the accesses the
// trap covers. LDRD, STRD, LDM and STM need word alignment whatever CCR says.
bool singleAccess(std::uint16_t hw) {
  if (isThumb32(hw)) return (hw & 0xFE00u) == 0xF800u && (hw & 0x0060u) != 0x0060u;
  if ((hw & 0xF000u) == 0x5000u) return true;
  switch (hw >> 11) {
    case 0x09: case 0x0C: case 0x0D: case 0x10: case 0x11: case 0x12: case 0x13: return true;
    default: return false;
  }
}

// An IT block's condition against APSR's flags.
bool conditionHolds(unsigned cond, std::uint32_t apsr) {
  const bool n = (apsr >> 31) & 1u, z = (apsr >> 30) & 1u, c = (apsr >> 29) & 1u, v = (apsr >> 28) & 1u;
  bool holds = true;
  switch (cond >> 1) {
    case 0: holds = z; break;
    case 1: holds = c; break;
    case 2: holds = n; break;
    case 3: holds = v; break;
    case 4: holds = c && !z; break;
    case 5: holds = n == v; break;
    case 6: holds = !z && n == v; break;
    default: return true;
  }
  return (cond & 1u) && cond != 0xF ? !holds : holds;
}
}  // namespace

void IsaCore::instructionHook(uc_struct*, std::uint64_t address, std::uint32_t, void* self) {
  static_cast<IsaCore*>(self)->onInstruction(static_cast<std::uint32_t>(address));
}

void IsaCore::applyTraps() {
  const std::uint32_t bits = chip_.scs().ccr() & kCcrTraps;
  if (bits == trapBits_) return;
  const bool hooked = trapBits_ != 0;
  trapBits_ = bits;
  itState_ = 0;
  if (hooked == (bits != 0)) return;
  if (bits != 0) {
    uc_hook hook = 0;
    if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&IsaCore::instructionHook), this, 1, 0) !=
        UC_ERR_OK) {
      throw std::runtime_error("instruction-level processor: cannot add the CCR trap hook");
    }
    trapHook_ = hook;
  } else {
    uc_hook_del(uc_, trapHook_);
  }
  // Hooks are built into the translated code: translate it again.
  uc_ctl_remove_cache(uc_, FlashMemory::kBase, kFlashEnd);
  uc_ctl_remove_cache(uc_, kSramBase, kSramEnd);
  uc_ctl_remove_cache(uc_, kRomCodeBase, kRomCodeEnd);
}

void IsaCore::onInstruction(std::uint32_t address) {
  if (fault_ || error_ || busFault_) return;
  if (usage_ != Usage::None) {
    // A trap inside an IT block: the engine runs the rest of the block.
    if (trapUndo_ && itState_ != 0) followTrappedItBlock(address);
    return;
  }
  // Outside the block the block hook let run: it stopped the engine there.
  if (!stepping_ && address - lastBlock_ >= lastBlockEnd_ - lastBlock_) return;
  const std::uint8_t* code = codeAt(address);
  if (code == nullptr) return;
  const std::uint16_t hw = static_cast<std::uint16_t>(code[0] | code[1] << 8);
  const std::uint16_t hw2 = isThumb32(hw) ? static_cast<std::uint16_t>(code[2] | code[3] << 8) : 0;
  const std::uint8_t it = advanceItState(hw);
  if ((hw & 0xFF00u) == 0xBF00u && (hw & 0x000Fu) != 0) return;  // IT itself
  Usage kind = Usage::None;
  std::uint32_t at = address;
  std::optional<MemoryAccess> access;
  if (trapBits_ & SystemControlSpace::kCcrDiv0Trp) {
    const int rm = divisorOf(hw, hw2);
    if (rm >= 0 && reg(static_cast<unsigned>(rm)) == 0) kind = Usage::DivideByZero;
  }
  if (kind == Usage::None && (trapBits_ & SystemControlSpace::kCcrUnalignTrp) && singleAccess(hw)) {
    access = memoryAccessOf(hw, hw2, address, [this](unsigned n) { return reg(n); });
    if (access && (access->bytes == 2 || access->bytes == 4) && (access->address & (access->bytes - 1)) != 0) {
      kind = Usage::UnalignedTrap;
      at = access->address;
    }
  }
  if (kind == Usage::None) return;
  if (it != 0 && !conditionHolds(it >> 4, r(UC_ARM_REG_APSR))) return;
  if (it != 0 && kind == Usage::UnalignedTrap && !undoable(*access)) {
    untrappableInItBlock(address);
    return;
  }
  usageFault(kind, address, at);
  if (it != 0 && usage_ != Usage::None) {
    // The engine runs an IT block whole: it cannot stop before this
    // instruction, only after the block. Keep what this instruction and
    // the rest of the block change, to undo it before the fault is taken.
    TrapUndo undo{};
    readState(undo.regs);
    undo.itBits = (static_cast<std::uint32_t>(it & 3u) << 25) | (static_cast<std::uint32_t>(it >> 2) << 10);
    trapUndo_ = std::move(undo);
    if (access && access->store) keepStored(*access);
  }
  uc_emu_stop(uc_);
}

std::uint8_t IsaCore::advanceItState(std::uint16_t hw) {
  // The engine shows no IT state to hooks: follow it here.
  const std::uint8_t it = itState_;
  if (it != 0) itState_ = (it & 7u) == 0 ? 0 : static_cast<std::uint8_t>((it & 0xE0u) | ((it << 1) & 0x1Fu));
  if ((hw & 0xFF00u) == 0xBF00u && (hw & 0x000Fu) != 0) itState_ = static_cast<std::uint8_t>(hw & 0xFFu);
  return it;
}

bool IsaCore::undoable(const MemoryAccess& access) const {
  // SRAM is put back; a peripheral's side effects cannot be.
  return chip_.sram().contains(access.address, access.bytes) ||
         (!access.store && chip_.flash().contains(access.address, access.bytes));
}

void IsaCore::keepStored(const MemoryAccess& access) {
  const std::uint8_t* at = chip_.sram().at(access.address);
  trapUndo_->stores.push_back(TrapUndo::Store{access.address, std::vector<std::uint8_t>(at, at + access.bytes)});
}

void IsaCore::untrappableInItBlock(std::uint32_t address) {
  const ModelFault f = unmodelledFeature("processor",
                                         "a CCR trap in an IT block whose instructions reach a peripheral or the FPU",
                                         SystemControlSpace::kBase + 0xD14);
  fault_ = f.head() + " (pc " + hex(address) + ")" + f.tail();
  trapUndo_.reset();
  uc_emu_stop(uc_);
}

// An instruction of an IT block after a trapped one: it runs, so what it
// writes to memory is kept for the undo.
void IsaCore::followTrappedItBlock(std::uint32_t address) {
  const std::uint8_t* code = codeAt(address);
  if (code == nullptr) return;
  const std::uint16_t hw = static_cast<std::uint16_t>(code[0] | code[1] << 8);
  const std::uint16_t hw2 = isThumb32(hw) ? static_cast<std::uint16_t>(code[2] | code[3] << 8) : 0;
  const std::uint8_t it = advanceItState(hw);
  if (!conditionHolds(it >> 4, r(UC_ARM_REG_APSR))) return;
  const ThumbInsn insn = decodeThumb(hw, hw2);
  // SVC, BKPT and UDF would leave for an exception of their own.
  const bool leaves = (hw & 0xFF00u) == 0xDF00u || (hw & 0xFF00u) == 0xBE00u || (hw & 0xFF00u) == 0xDE00u;
  const auto access = memoryAccessOf(hw, hw2, address, [this](unsigned n) { return reg(n); });
  if (leaves || (insn.flags & ThumbInsn::kFloat) || (access && !undoable(*access)) ||
      (!access && (insn.flags & ThumbInsn::kStore))) {
    untrappableInItBlock(address);
    return;
  }
  if (access && access->store) keepStored(*access);
}

void IsaCore::undoTrappedInstruction() {
  if (!trapUndo_) return;
  const TrapUndo undo = std::move(*trapUndo_);
  trapUndo_.reset();
  for (int i = 0; i <= 12; ++i) w(UC_ARM_REG_R0 + i, undo.regs[static_cast<unsigned>(i)]);
  w(UC_ARM_REG_SP, undo.regs[13]);
  w(UC_ARM_REG_LR, undo.regs[14]);
  writeXpsr(undo.regs[15] | undo.itBits);
  for (auto s = undo.stores.rbegin(); s != undo.stores.rend(); ++s) {
    std::memcpy(chip_.sram().at(s->address), s->bytes.data(), s->bytes.size());
  }
  w(UC_ARM_REG_PC, usagePc_);
}

}  // namespace bench
