/*
 * Decodes accesses to the system control space and keeps the state from which a processor picks
 * its next exception. Register writes, peripheral lines and SysTick set pending bits; the search
 * for the next interrupt combines them with the enable and active bits and the priorities. A
 * processor takes the number from nextException, reports it to enterException and, when the
 * handler ends, to leaveException. Code that changes this state must also raise changes_, because
 * the interrupt search is cached against that count.
 */
#include "scs.h"

namespace bench {

namespace {
constexpr std::uint32_t kIctr = 0x004, kActlr = 0x008, kSysTickBase = 0x010, kSysTickEnd = 0x020;
constexpr std::uint32_t kEn = 0x100, kDis = 0x180, kPend = 0x200, kUnpend = 0x280, kActive = 0x300;
// One byte per interrupt: 139 of them, rounded up to 35 whole words.
constexpr std::uint32_t kPri = 0x400, kPriEnd = 0x400 + 140;
constexpr std::uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C, kScr = 0xD10, kCcr = 0xD14;
constexpr std::uint32_t kShpr1 = 0xD18, kShpr3 = 0xD20, kShcsr = 0xD24, kCfsr = 0xD28, kHfsr = 0xD2C;
constexpr std::uint32_t kMmfar = 0xD34, kBfar = 0xD38, kAfsr = 0xD3C, kCpacr = 0xD88;
constexpr std::uint32_t kStir = 0xF00;
constexpr std::uint32_t kFpccr = 0xF34, kFpcar = 0xF38, kFpdscr = 0xF3C, kMvfr0 = 0xF40, kMvfr1 = 0xF44;
// FPCCR bits software may write; FPDSCR's AHP, DN, FZ and RMode.
constexpr std::uint32_t kFpccrWritable = 0xC000017Bu, kFpdscrWritable = 0x07C00000u;
// Single precision only, with divide and square root, as the Cortex-M4F reports.
constexpr std::uint32_t kMvfr0Value = 0x10110021, kMvfr1Value = 0x11000011;
// The key reads back as a different value from the one a write needs. Software that reads AIRCR,
// changes a field and writes it back must replace the upper half, or the write is ignored.
constexpr std::uint32_t kVectKey = 0x05FA, kVectKeyStat = 0xFA05;
constexpr std::uint32_t kSysResetReq = 1u << 2, kVectReset = 1u << 0;

// Cortex-M4 r0p1, as the TM4C123 reports it.
constexpr std::uint32_t kCpuidValue = 0x410FC241;
// 139 interrupts: INTLINESNUM 4 (129 to 160 lines).
constexpr std::uint32_t kIctrValue = 4;

constexpr std::uint32_t kIcsrNmiPendSet = 1u << 31, kIcsrPendSvSet = 1u << 28, kIcsrPendSvClr = 1u << 27;
constexpr std::uint32_t kIcsrPendStSet = 1u << 26, kIcsrPendStClr = 1u << 25, kIcsrIsrPending = 1u << 22;
constexpr std::uint32_t kIcsrRetToBase = 1u << 11;

// SHPRn bytes that exist: MemManage, BusFault, UsageFault; SVCall; the
// debug monitor, PendSV, SysTick. The TM4C123 implements three bits of each.
constexpr std::uint32_t kShprMask[3] = {0x00E0E0E0u, 0xE0000000u, 0xE0E000E0u};
// SHCSR: MEMFAULTENA, BUSFAULTENA, USGFAULTENA.
constexpr std::uint32_t kShcsrEnables = 0x70000;
// SHCSR's active bit of each system handler.
std::uint32_t shcsrActiveBit(unsigned exception) {
  // The bits do not follow the exception numbers: UsageFault (6) is bit 3 and SVCall (11) is bit
  // 7. Exceptions without an active bit here give 0, so they add nothing to the register.
  switch (exception) {
    case 4: return 1u << 0;
    case 5: return 1u << 1;
    case 6: return 1u << 3;
    case 11: return 1u << 7;
    case 12: return 1u << 8;
    case 14: return 1u << 10;
    case 15: return 1u << 11;
    default: return 0;
  }
}

// A bank is five words, 20 bytes, with one bit per interrupt: interrupt 35 is bit 3 of the second
// word, at bank + 4.
bool inBank(std::uint32_t offset, std::uint32_t bank) { return offset >= bank && offset < bank + 20; }
}  // namespace

SystemControlSpace::SystemControlSpace(Timeline& timeline, const SystemClock& clock)
    : Peripheral("SCS", kBase), systick_(timeline, clock,
               [this] {
                 systemPending_ |= 1u << kSysTick;
                 // Counted here so that code watching changes() notices the newly pending SysTick.
                 ++changes_;
               }),
      mpu_(name(), kBase) {}

void SystemControlSpace::reset() {
  // The count goes on across a reset instead of returning to zero, where it could match
  // interruptsAt_ and bring back a stale cached interrupt.
  ++changes_;
  systick_.reset();
  mpu_.reset();
  systemPending_ = 0;
  systemActive_ = 0;
  vectActive_ = 0;
  nested_ = 0;
  // PRIGROUP 0 written through AIRCR gives 0xFE instead. Both act alike on the stored priorities,
  // which use only bits 5 to 7.
  groupMask_ = 0xFF;
  enabled_ = {};
  pending_ = {};
  active_ = {};
  priority_ = {};
  vtor_ = 0;
  cpacr_ = 0;
  fpccr_ = kFpccrAspen | kFpccrLspen;
  fpcar_ = 0;
  scr_ = 0;
  ccr_ = 0x200;
  shpr_ = {};
  shcsr_ = 0;
  cfsr_ = hfsr_ = mmfar_ = bfar_ = 0;
  aircrPriGroup_ = 0;
  // Lines keep their level: the peripherals reset them themselves.
  for (unsigned irq = 0; irq < kInterrupts; ++irq) {
    // A line still high pends its interrupt again, but with the enable bits cleared above it is
    // not taken until software enables it.
    if (bit(level_, irq)) {
      set(pending_, irq, true);
    }
  }
}

std::uint32_t SystemControlSpace::readIcsr() const {
  std::uint32_t v = vectActive_ | (nested_ == 1 ? kIcsrRetToBase : 0u);
  // VECTPENDING counts only what could be taken next, while ISRPENDING below also shows disabled
  // interrupts. With interrupt 5 alone pending and enabled, the two give 0x15000 (21 shifted by
  // 12) and bit 22; with it disabled, only bit 22.
  v |= nextException() << 12;
  for (unsigned w = 0; w < pending_.size(); ++w) {
    if (pending_[w]) v |= kIcsrIsrPending;
  }
  if (systemPending_ & (1u << kNmi)) v |= kIcsrNmiPendSet;
  if (systemPending_ & (1u << kPendSv)) v |= kIcsrPendSvSet;
  if (systemPending_ & (1u << kSysTick)) v |= kIcsrPendStSet;
  return v;
}

// When the set and clear bits of PendSV or SysTick are written together, set wins. NMI has no
// clear bit here; its pending state ends on entry or at reset.
void SystemControlSpace::writeIcsr(std::uint32_t value) {
  if (value & kIcsrNmiPendSet) systemPending_ |= 1u << kNmi;
  if (value & kIcsrPendSvSet) {
    systemPending_ |= 1u << kPendSv;
  } else if (value & kIcsrPendSvClr) {
    systemPending_ &= ~(1u << kPendSv);
  }
  if (value & kIcsrPendStSet) {
    systemPending_ |= 1u << kSysTick;
  } else if (value & kIcsrPendStClr) {
    systemPending_ &= ~(1u << kSysTick);
  }
}

// Registers that take byte and halfword accesses besides words: SHPR1-3
// (one priority a byte) and CFSR (MMFSR, BFSR, UFSR).
std::uint32_t SystemControlSpace::readByteWide(std::uint32_t offset, unsigned size) {
  // An aligned word read never comes back to this function, so the call does not recurse. The
  // PendSV priority at 0xD22, for example, is the word at 0xD20 shifted right by 16.
  const std::uint32_t word = read(offset & ~3u, 4);
  // A word needs its own case, since shifting a 32-bit value by 32 is undefined.
  const std::uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  return (word >> (8 * (offset & 3u))) & mask;
}

// Changes only the addressed bytes. Writing the byte 0xC0 at 0xD23 gives shift 24 and index 2, so
// SysTick's priority becomes 0xC0 and PendSV's, in the same word, stays.
void SystemControlSpace::writeByteWide(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const unsigned shift = 8 * (offset & 3u);
  const std::uint32_t mask = (size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1) << shift;
  const std::uint32_t lanes = (value << shift) & mask;
  const std::uint32_t word = offset & ~3u;
  if (word == kCfsr) {
    cfsr_ &= ~lanes;  // write one to clear, lane by lane
    return;
  }
  // Apart from CFSR, write() sends only the three SHPR words here, so the index stays within 0 to
  // 2.
  const unsigned index = (word - kShpr1) / 4;
  shpr_[index] = ((shpr_[index] & ~mask) | lanes) & kShprMask[index];
}

std::uint32_t SystemControlSpace::read(std::uint32_t offset, unsigned size) {
  // Priorities come before the size check because they accept bytes and halfwords too.
  if (offset >= kPri && offset < kPriEnd) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < size && offset + i < kPriEnd; ++i) {
      v |= static_cast<std::uint32_t>(priority_[offset - kPri + i]) << (8 * i);
    }
    return v;
  }
  if (size != 4 || (offset & 3u) != 0) {
    if (offset >= kShpr1 && offset < kShcsr && (offset & 3u) + size <= 4) return readByteWide(offset, size);
    if (offset >= kCfsr && offset < kHfsr && (offset & 3u) + size <= 4) return readByteWide(offset, size);
    unmodelled(offset, false);
  }
  if (offset >= kSysTickBase && offset < kSysTickEnd) return systick_.read(offset - kSysTickBase);
  if (offset >= Mpu::kFirst && offset < Mpu::kEnd) return mpu_.read(offset);
  if (inBank(offset, kEn)) return enabled_[(offset - kEn) / 4];
  if (inBank(offset, kDis)) return enabled_[(offset - kDis) / 4];
  if (inBank(offset, kPend)) return pending_[(offset - kPend) / 4];
  if (inBank(offset, kUnpend)) return pending_[(offset - kUnpend) / 4];
  if (inBank(offset, kActive)) return active_[(offset - kActive) / 4];
  switch (offset) {
    case kIctr: return kIctrValue;
    case kActlr: return 0;
    case kCpuid: return kCpuidValue;
    case kIcsr: return readIcsr();
    case kVtor: return vtor_;
    case kAircr: return (kVectKeyStat << 16) | (aircrPriGroup_ << 8);
    case kScr: return scr_;
    case kCcr: return ccr_;
    case kShpr1: case kShpr1 + 4: case kShpr3: return shpr_[(offset - kShpr1) / 4];
    case kShcsr: {
      std::uint32_t v = shcsr_;
      // The active bits are worked out from the running handlers at each read: a running SysTick
      // handler adds 0x800.
      for (unsigned ex = 4; ex < 16; ++ex) {
        if (systemActive_ & (1u << ex)) v |= shcsrActiveBit(ex);
      }
      return v;
    }
    case kCfsr: return cfsr_;
    case kHfsr: return hfsr_;
    case kMmfar: return mmfar_;
    case kBfar: return bfar_;
    case kAfsr: return 0;
    case kCpacr: return cpacr_;
    case kFpccr: return fpccr_;
    case kFpcar: return fpcar_;
    case kFpdscr: return 0;
    case kMvfr0: return kMvfr0Value;
    case kMvfr1: return kMvfr1Value;
    default: unmodelled(offset, false);
  }
}

void SystemControlSpace::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  // Counted before decoding, so no early return can skip it. A write that changes nothing costs
  // just one more search.
  ++changes_;
  if (offset >= kPri && offset < kPriEnd) {
    for (unsigned i = 0; i < size && offset + i < kPriEnd; ++i) {
      // The TM4C123 implements the top three priority bits.
      priority_[offset - kPri + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xE0);
    }
    return;
  }
  // Whole words take this path as well, so the write-one-to-clear rule and the priority masks
  // apply at every size.
  if ((offset >= kShpr1 && offset < kShcsr) || (offset >= kCfsr && offset < kHfsr)) {
    if ((offset & 3u) + size > 4) unmodelled(offset, true);
    writeByteWide(offset, value, size);
    return;
  }
  if (size != 4 || (offset & 3u) != 0) {
    unmodelled(offset, true);
  }
  if (offset >= kSysTickBase && offset < kSysTickEnd) {
    systick_.write(offset - kSysTickBase, value);
    return;
  }
  if (offset >= Mpu::kFirst && offset < Mpu::kEnd) {
    mpu_.write(offset, value);
    return;
  }
  // In these four banks zeros change nothing, so software can touch one interrupt without reading
  // the register first.
  if (inBank(offset, kEn)) { enabled_[(offset - kEn) / 4] |= value; return; }
  if (inBank(offset, kDis)) { enabled_[(offset - kDis) / 4] &= ~value; return; }
  if (inBank(offset, kPend)) { pending_[(offset - kPend) / 4] |= value; return; }
  if (inBank(offset, kUnpend)) { pending_[(offset - kUnpend) / 4] &= ~value; return; }
  switch (offset) {
    case kActlr: return;  // the disable bits are a debugging aid; nothing to model
    case kIcsr: writeIcsr(value); return;
    case kVtor:
      // The table has 16 + 139 entries of four bytes, 620 in all, which rounds up to an alignment
      // of 1024.
      vtor_ = value & 0xFFFFFC00u;
      return;
    case kAircr:
      if ((value >> 16) != kVectKey) {
        return;  // writes without the key are ignored, as on the core
      }
      // PRIGROUP 5 gives the mask 0xC0: priorities 0x40 and 0x60 both become 0x40, so neither
      // pre-empts the other. PRIGROUP 7 gives 0, and no configurable priority pre-empts another.
      aircrPriGroup_ = (value >> 8) & 7;
      // PRIGROUP n splits the priority byte after bit n: bits above it pre-empt.
      groupMask_ = ~((2u << aircrPriGroup_) - 1) & 0xFFu;
      // This comes last, so that a callback which resets this object at once is not overwritten by
      // the fields above.
      if ((value & (kSysResetReq | kVectReset)) && resetRequest_) {
        resetRequest_();
      }
      return;
    case kScr: scr_ = value & 0x16; return;
    case kCcr: ccr_ = (value & 0x31B) | 0x200; return;
    // Only the enables are kept; software cannot set or clear a handler's active bit here.
    case kShcsr: shcsr_ = value & kShcsrEnables; return;
    case kHfsr: hfsr_ &= ~value; return;
    case kMmfar: mmfar_ = value; return;
    case kBfar: bfar_ = value; return;
    case kAfsr: return;
    case kCpacr: cpacr_ = value & 0x00F00000u; return;
    case kFpccr:
      // The engine marks CONTROL.FPCA on every FP instruction, as ASPEN set asks.
      if (!(value & kFpccrAspen)) {
        throw unmodelledFeature(name(), "FPCCR.ASPEN clear (FP code not marking CONTROL.FPCA)", base() + offset);
      }
      fpccr_ = value & kFpccrWritable;
      return;
    case kFpcar: fpcar_ = value & ~7u; return;
    case kFpdscr:
      // The engine starts a new FP context from its own defaults, which are
      // FPDSCR's reset value.
      if ((value & kFpdscrWritable) != 0) {
        throw unmodelledFeature(name(), "FPDSCR defaults other than zero for a new FP context", base() + offset);
      }
      return;
    case kStir:
      // Pends the interrupt even while it is disabled; numbers from 139 to 255 are ignored.
      if ((value & 0xFF) < kInterrupts) set(pending_, value & 0xFF, true);
      return;
    case kCpuid: case kMvfr0: case kMvfr1:
      throwModelFault(name() + ": write to a read-only register", base() + offset);
    default: unmodelled(offset, true);
  }
}

void SystemControlSpace::setLine(unsigned irq, bool asserted) {
  if (irq >= kInterrupts) {
    return;
  }
  if (asserted != bit(level_, irq)) ++changes_;
  // A rise during the interrupt's own handler is only recorded in level_, and complete() pends it
  // if the line is still high then. A falling line does not withdraw an interrupt that is already
  // pending.
  if (asserted && !bit(level_, irq) && !bit(active_, irq)) {
    set(pending_, irq, true);
  }
  set(level_, irq, asserted);
}

std::optional<unsigned> SystemControlSpace::nextDeliverable() const {
  const unsigned exception = interruptException();
  return exception != 0 ? std::optional<unsigned>(exception - 16) : std::nullopt;
}

unsigned SystemControlSpace::interruptException() const {
  // What it reads changes only with changes_.
  if (interruptsAt_ == changes_) return interrupt_;
  // interruptsAt_ starts with all bits set, so the first call searches even though changes_ is
  // still 0.
  interruptsAt_ = changes_;
  unsigned best = 0;  // 16 + interrupt, 0 for none
  for (unsigned w = 0; w < pending_.size(); ++w) {
    // An interrupt pended again inside its own handler waits until that handler ends.
    std::uint32_t ready = pending_[w] & enabled_[w] & ~active_[w];
    while (ready) {
      const unsigned irq = w * 32 + static_cast<unsigned>(__builtin_ctz(ready));
      ready &= ready - 1;
      // The scan runs upwards and replaces only on a strictly lower value, so ties go to the lower
      // number. With interrupts 3 and 40 both at 0x40 the result is 19; with 40 at 0x20 it is 56.
      if (best == 0 || priority_[irq] < priority_[best - 16]) {
        best = 16 + irq;
      }
    }
  }
  interrupt_ = best;
  return best;
}

unsigned SystemControlSpace::nextWithSystem() const {
  // NMI first (priority -2); then the lowest priority value, the lowest
  // exception number among equals.
  if (systemPending_ & (1u << kNmi) && !(systemActive_ & (1u << kNmi))) return kNmi;
  unsigned best = 0;
  // PendSV is tried first, so it wins a tie with SysTick.
  for (unsigned ex : {kPendSv, kSysTick}) {
    if ((systemPending_ & (1u << ex)) && !(systemActive_ & (1u << ex)) &&
        (best == 0 || systemHandlerPriority(ex) < systemHandlerPriority(best))) {
      best = ex;
    }
  }
  const unsigned irq = interruptException();
  // The strict comparison leaves ties to the system handler, whose exception number is lower:
  // SysTick and interrupt 0, both at 0x20, give 15.
  if (irq != 0 && (best == 0 || configuredPriority(irq) < configuredPriority(best))) best = irq;
  return best;
}

void SystemControlSpace::acknowledge(unsigned irq) {
  ++changes_;
  set(pending_, irq, false);
  set(active_, irq, true);
}

void SystemControlSpace::complete(unsigned irq) {
  ++changes_;
  set(active_, irq, false);
  if (bit(level_, irq)) {
    set(pending_, irq, true);
  }
}

void SystemControlSpace::enterException(unsigned exception, unsigned nested) {
  ++changes_;
  if (exception >= 16) {
    acknowledge(exception - 16);
  } else {
    // Only NMI, PendSV and SysTick are ever pending here; for other system exceptions, such as a
    // BusFault, this clears nothing and only the active bit matters.
    systemPending_ &= ~(1u << exception);
    systemActive_ |= 1u << exception;
  }
  vectActive_ = exception;
  nested_ = nested;
}

void SystemControlSpace::leaveException(unsigned exception, unsigned active, unsigned nested) {
  ++changes_;
  if (exception >= 16) {
    complete(exception - 16);
  } else {
    systemActive_ &= ~(1u << exception);
  }
  vectActive_ = active;
  nested_ = nested;
}

void SystemControlSpace::recordFault(std::uint32_t cfsrBits, std::uint32_t hfsrBits,
                                     std::optional<std::uint32_t> address) {
  // Status bits pile up over several faults until software clears them by writing ones. An address
  // is stored only along with its valid bit: 0x8200 updates BFAR, while 0x0200 leaves it alone.
  cfsr_ |= cfsrBits;
  hfsr_ |= hfsrBits;
  if (address) {
    if (cfsrBits & 0x00000080u) mmfar_ = *address;  // MMARVALID
    if (cfsrBits & 0x00008000u) bfar_ = *address;   // BFARVALID
  }
}

}  // namespace bench
