// Where the program meets the chip model: the engine's callbacks for the
// peripheral regions, with the board's time brought up to the access and
// the slice's budget kept to the chip's next event.
#include "isa_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <exception>
#include <string>

#include "chip/peripheral.h"
#include "chip/scs.h"
#include "isa_internal.h"

namespace bench {

using namespace isa;

// ---- time ----

namespace {
// Below these the products of the time conversions fit in 64 bits with room
// for the remainder and the rounding: cycles * 10^12 + hz, and span * hz +
// 10^12, with hz below 2^32.
constexpr std::uint64_t kNarrowCycles = (~std::uint64_t{0} - (std::uint64_t{1} << 32)) / kPicosPerSecond;
constexpr Picos kNarrowSpan = (~std::uint64_t{0} - kPicosPerSecond) >> 32;
}  // namespace

Picos IsaCore::toPicos(std::uint64_t cycles) {
  const std::uint32_t hz = chip_.systemClockHz();
  if (hz != remainderHz_) {
    remainderHz_ = hz;
    picoRemainder_ = 0;
    picosPerCycle_ = hz != 0 && kPicosPerSecond % hz == 0 ? kPicosPerSecond / hz : 0;
  }
  // A clock that divides a second evenly (16, 40, 50, 80 MHz) never leaves
  // a remainder: the time is a product.
  if (picosPerCycle_ != 0 && cycles < kNarrowCycles) return cycles * picosPerCycle_;
  // Between accesses a few hundred cycles pass: 64 bits hold the product
  // then, and one 64-bit divide is far cheaper than a 128-bit one.
  if (cycles < kNarrowCycles) {
    const std::uint64_t total = cycles * kPicosPerSecond + picoRemainder_;
    picoRemainder_ = total % hz;
    return total / hz;
  }
  const unsigned __int128 total = static_cast<unsigned __int128>(cycles) * kPicosPerSecond + picoRemainder_;
  picoRemainder_ = static_cast<std::uint64_t>(total % hz);
  return static_cast<Picos>(total / hz);
}

void IsaCore::syncTime() {
  Timeline& tl = chip_.timeline();
  const Picos t = tl.now() + (pending_ ? toPicos(pending_) : 0);
  // The budget counts from the timeline's now: it moves on with it (the
  // same as computing it again while the events and the clock stay).
  budget_ = budget_ > pending_ ? budget_ - pending_ : 0;
  pending_ = 0;
  const auto next = tl.nextEventTime();
  if (next && *next <= t) {
    watch_.reset();  // an event may change what an idle loop sees
  }
  tl.advanceTo(t);
}

void IsaCore::computeBudget() {
  Timeline& tl = chip_.timeline();
  budgetEvents_ = tl.changes();
  budgetHz_ = chip_.systemClockHz();
  Picos limit = until_;
  if (const auto next = tl.nextEventTime()) limit = std::min(limit, *next);
  const Picos now = tl.now();
  if (limit <= now) {
    budget_ = 0;
    return;
  }
  const std::uint32_t hz = chip_.systemClockHz();
  // The first instruction boundary at or after the limit, less what the
  // clock's remainder already holds.
  const std::uint64_t have = hz == remainderHz_ ? picoRemainder_ : 0;
  const Picos span = limit - now;
  if (span < kNarrowSpan) {
    // Up to a few milliseconds ahead, as in every slice: 64 bits suffice.
    const std::uint64_t scaled = span * hz;
    const std::uint64_t need = scaled > have ? scaled - have : 0;
    budget_ = (need + kPicosPerSecond - 1) / kPicosPerSecond;
    return;
  }
  const unsigned __int128 scaled = static_cast<unsigned __int128>(span) * hz;
  const unsigned __int128 need = scaled > have ? scaled - have : 0;
  budget_ = static_cast<std::uint64_t>((need + kPicosPerSecond - 1) / kPicosPerSecond);
}


std::uint64_t IsaCore::mmioRead(uc_struct*, std::uint64_t offset, unsigned size, void* region) {
  auto* m = static_cast<MmioRegion*>(region);
  return m->core->onRead(m->base + static_cast<std::uint32_t>(offset), size);
}

void IsaCore::mmioWrite(uc_struct*, std::uint64_t offset, unsigned size, std::uint64_t value, void* region) {
  auto* m = static_cast<MmioRegion*>(region);
  m->core->onWrite(m->base + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value), size);
}


void IsaCore::storeError(std::uint32_t address, bool store) {
  try {
    throw;
  } catch (const BusError& e) {
    const std::uint32_t pc = faultingPc(address, store);
    if (busError(e.head() + " (pc " + hex(pc) + ")" + e.tail(), e.address(), pc, store)) {
      // Leave at once: the faulting instruction must not complete, and the
      // program resumes in the handler, not at this block's start.
      uc_emu_stop(uc_);
    }
  } catch (const ModelFault& f) {
    if (!fault_) fault_ = f.head() + " (pc " + hex(faultingPc(address, store)) + ")" + f.tail();
  } catch (const ProcessorHalt& h) {
    halted_ = h.reason;
  } catch (...) {
    if (!error_) error_ = std::current_exception();
  }
  stopSoon_ = true;
}

std::uint32_t IsaCore::onRead(std::uint32_t address, unsigned size) {
  if (fault_ || error_) return 0;
  std::uint32_t value = 0;
  try {
    syncTime();
    value = chip_.read(address, size);
    if (fastForward_) {
      // A loop on a register that changes by itself cannot be skipped.
      const bool changing = address == kUart0Data || address - kSysCtlBase < kSysCtlSize ||
                            address == kSysTickValue || timerCounter(address) ||
                            address - Tm4c123::kBitBandPeripheral < Tm4c123::kBitBandPeripheralSize;
      watch_.noteRead(address, value, size, changing);
    }
    afterAccess();
  } catch (...) {
    storeError(address, false);
  }
  return value;
}

void IsaCore::onWrite(std::uint32_t address, std::uint32_t value, unsigned size) {
  if (fault_ || error_) return;
  try {
    syncTime();
    watch_.noteWrite();
    chip_.write(address, value, size);
    // A new CCR trap setting reaches the engine between slices.
    if (address - kScsBase < kScsSize && (chip_.scs().ccr() & kCcrTraps) != trapBits_) stopSoon_ = true;
    // The clock changes at a system control write, directly or through the
    // bit-band alias: flash's wait states follow it from the next block.
    if (address - kSysCtlBase < kSysCtlSize ||
        address - Tm4c123::kBitBandPeripheral < Tm4c123::kBitBandPeripheralSize) {
      followClock(chip_.systemClockHz());
    }
    afterAccess();
  } catch (...) {
    storeError(address, true);
  }
}

void IsaCore::afterAccess() {
  // Most accesses schedule nothing and raise no interrupt: the budget and
  // the look for a pre-empting interrupt stand until the events, the clock
  // or the interrupt controller change.
  if (chip_.timeline().changes() != budgetEvents_ || chip_.systemClockHz() != budgetHz_) computeBudget();
  if (chip_.scs().changes() != interruptsSeen_) {
    interruptsSeen_ = chip_.scs().changes();
    bool maskedOnly = false;
    if (preemptingInterrupt(maskedOnly)) {
      stopSoon_ = true;
    } else if (maskedOnly) {
      maskWatch_ = true;
    }
  }
  if (done_ && !doneHeld_ && (*done_)()) {
    doneHeld_ = true;
    stopSoon_ = true;
  }
}

}  // namespace bench
