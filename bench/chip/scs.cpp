/*
 * Keeps the interrupt controller's state as bit sets, changed by programs through registers and by
 * peripherals through setLine. A processor asks nextDeliverable what to take, calls acknowledge on
 * handler entry and complete on exit; in between, the active bit keeps that interrupt from being
 * offered again. Line levels are stored apart from pending bits, so a line still high can make its
 * interrupt pending again after a handler or a reset.
 */
#include "scs.h"

namespace bench {

namespace {
constexpr std::uint32_t kEn = 0x100, kDis = 0x180, kPend = 0x200, kUnpend = 0x280, kActive = 0x300;
// One byte per interrupt, rounded up from 139 to whole words; priority_ has the same 140 bytes, so
// this bound also keeps indexing inside it.
constexpr std::uint32_t kPri = 0x400, kPriEnd = 0x400 + 140;
constexpr std::uint32_t kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C, kScr = 0xD10, kCcr = 0xD14;
constexpr std::uint32_t kShpr1 = 0xD18, kShpr3 = 0xD20, kShcsr = 0xD24, kCpacr = 0xD88;
constexpr std::uint32_t kStir = 0xF00;
constexpr std::uint32_t kVectKey = 0x05FA, kVectKeyStat = 0xFA05;
constexpr std::uint32_t kSysResetReq = 1u << 2, kVectReset = 1u << 0;

// A bank is five words, enough bits for 139 interrupts; offset 0x104 is word 1 of the enable bank,
// interrupts 32 to 63.
bool inBank(std::uint32_t offset, std::uint32_t bank) { return offset >= bank && offset < bank + 20; }
}  // namespace

SystemControlSpace::SystemControlSpace() : Peripheral("SCS", kBase) {}

void SystemControlSpace::reset() {
  enabled_ = {};
  pending_ = {};
  active_ = {};
  priority_ = {};
  vtor_ = 0;
  cpacr_ = 0;
  scr_ = 0;
  ccr_ = 0x200;
  shpr_ = {};
  shcsr_ = 0;
  aircrPriGroup_ = 0;
  // Lines keep their level: the peripherals reset them themselves.
  for (unsigned irq = 0; irq < kInterrupts; ++irq) {
    // The pending bits were just cleared and setLine reacts only to a rise, so without this a line
    // held high through the reset would be lost.
    if (bit(level_, irq)) {
      set(pending_, irq, true);
    }
  }
}

std::uint32_t SystemControlSpace::read(std::uint32_t offset, unsigned size) {
  if (offset >= kPri && offset < kPriEnd) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < size && offset + i < kPriEnd; ++i) {
      v |= static_cast<std::uint32_t>(priority_[offset - kPri + i]) << (8 * i);
    }
    return v;
  }
  if (size != 4) {
    unmodelled(offset, false);
  }
  if (inBank(offset, kEn)) return enabled_[(offset - kEn) / 4];
  if (inBank(offset, kDis)) return enabled_[(offset - kDis) / 4];
  if (inBank(offset, kPend)) return pending_[(offset - kPend) / 4];
  if (inBank(offset, kUnpend)) return pending_[(offset - kUnpend) / 4];
  if (inBank(offset, kActive)) return active_[(offset - kActive) / 4];
  switch (offset) {
    case kIcsr: {
      std::uint32_t v = 0;
      for (unsigned irq = 0; irq < kInterrupts; ++irq) {
        if (bit(active_, irq)) v |= (irq + 16);
      }
      const auto next = nextDeliverable();
      // Exception numbers are interrupt numbers plus 16: interrupt 5 as the next one gives 21 <<
      // 12 with bit 22 set, 0x00415000.
      if (next) v |= (*next + 16) << 12 | (1u << 22);
      return v;
    }
    case kVtor: return vtor_;
    // The key half reads as 0xFA05, not the write key, so writing a read value straight back is
    // ignored.
    case kAircr: return (kVectKeyStat << 16) | (aircrPriGroup_ << 8);
    case kScr: return scr_;
    case kCcr: return ccr_;
    case kShpr1: case kShpr1 + 4: case kShpr3: return shpr_[(offset - kShpr1) / 4];
    case kShcsr: return shcsr_;
    case kCpacr: return cpacr_;
    default: unmodelled(offset, false);
  }
}

void SystemControlSpace::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  if (offset >= kPri && offset < kPriEnd) {
    for (unsigned i = 0; i < size && offset + i < kPriEnd; ++i) {
      // The TM4C123 implements the top three priority bits.
      priority_[offset - kPri + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xE0);
    }
    return;
  }
  if (size != 4) {
    unmodelled(offset, true);
  }
  // In these four banks only bits written as 1 act, so a program can change one interrupt without
  // reading the others first.
  if (inBank(offset, kEn)) { enabled_[(offset - kEn) / 4] |= value; return; }
  if (inBank(offset, kDis)) { enabled_[(offset - kDis) / 4] &= ~value; return; }
  if (inBank(offset, kPend)) { pending_[(offset - kPend) / 4] |= value; return; }
  if (inBank(offset, kUnpend)) { pending_[(offset - kUnpend) / 4] &= ~value; return; }
  switch (offset) {
    case kVtor:
      vtor_ = value & 0xFFFFFC00u;
      return;
    case kAircr:
      if ((value >> 16) != kVectKey) {
        return;  // writes without the key are ignored, as on the core
      }
      aircrPriGroup_ = (value >> 8) & 7;
      if ((value & (kSysResetReq | kVectReset)) && resetRequest_) {
        resetRequest_();
      }
      return;
    case kScr: scr_ = value & 0x16; return;
    case kCcr: ccr_ = (value & 0x31B) | 0x200; return;
    case kShpr1: case kShpr1 + 4: case kShpr3: shpr_[(offset - kShpr1) / 4] = value & 0xE0E0E0E0u; return;
    case kShcsr: shcsr_ = value & 0x70000; return;
    case kCpacr: cpacr_ = value & 0x00F00000u; return;
    case kStir:
      // Numbers from 139 to 255 are dropped here, which keeps set inside its array.
      if ((value & 0xFF) < kInterrupts) set(pending_, value & 0xFF, true);
      return;
    default: unmodelled(offset, true);
  }
}

void SystemControlSpace::setLine(unsigned irq, bool asserted) {
  if (irq >= kInterrupts) {
    return;
  }
  // A rise during the interrupt's own handler only updates the level; complete makes it pending if
  // the line is still high by then.
  if (asserted && !bit(level_, irq) && !bit(active_, irq)) {
    set(pending_, irq, true);
  }
  set(level_, irq, asserted);
}

// Priorities of active interrupts are not compared, so the result says nothing about whether it
// may preempt a running handler.
std::optional<unsigned> SystemControlSpace::nextDeliverable() const {
  std::optional<unsigned> best;
  for (unsigned w = 0; w < pending_.size(); ++w) {
    std::uint32_t ready = pending_[w] & enabled_[w] & ~active_[w];
    while (ready) {
      const unsigned irq = w * 32 + static_cast<unsigned>(__builtin_ctz(ready));
      // Dropping the lowest set bit visits interrupts in rising order, and the strict comparison
      // below then keeps the lower number on a tie: 3 and 9 both at 0x20 give 3.
      ready &= ready - 1;
      if (!best || priority_[irq] < priority_[*best]) {
        best = irq;
      }
    }
  }
  return best;
}

void SystemControlSpace::acknowledge(unsigned irq) {
  set(pending_, irq, false);
  set(active_, irq, true);
}

void SystemControlSpace::complete(unsigned irq) {
  set(active_, irq, false);
  if (bit(level_, irq)) {
    set(pending_, irq, true);
  }
}

}  // namespace bench
