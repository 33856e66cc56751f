/*
 * Models a down-counter without ticking it: an anchor value and an anchor time stand for the
 * count, reads work out the current value from the time elapsed, and one timeline event marks the
 * moment it reaches zero. Loading, enabling and clearing the interrupt re-anchor the count through
 * restart(). The event leads to onTimeout(), which first raises the raw status and, if that is
 * still raised at the next time-out, may ask for a chip reset. Status and enable reach the
 * interrupt controller through updateLine() and the shared line.
 */
#include "watchdog.h"

#include <string>

namespace bench {

namespace {
constexpr std::uint32_t kLoad = 0x000, kValue = 0x004, kCtl = 0x008, kIcr = 0x00C, kRis = 0x010, kMis = 0x014;
constexpr std::uint32_t kTest = 0x418, kLock = 0xC00;
constexpr std::uint32_t kIntEn = 1u << 0, kResEn = 1u << 1, kIntType = 1u << 2;
constexpr std::uint32_t kWriteComplete = 1u << 31;  // WDT1's WRC: writes take no time here
constexpr std::uint32_t kStall = 1u << 8;
constexpr std::uint32_t kPioscHz = 16000000;
// WDTPeriphID4-7, 0-3 and WDTPCellID0-3 from 0xFD0.
constexpr std::uint32_t kIds[12] = {0x00, 0x00, 0x00, 0x00, 0x05, 0x18, 0x18, 0x01, 0x0D, 0xF0, 0x06, 0xB1};
}  // namespace

// The controller hears only changes of the combined level: with sources 0 and 1 asserted (0b11),
// clearing source 0 leaves 0b10 and the line stays up.
void SharedLine::set(unsigned source, bool asserted) {
  const std::uint32_t bit = 1u << source;
  asserted_ = asserted ? (asserted_ | bit) : (asserted_ & ~bit);
  const bool line = asserted_ != 0;
  if (line != line_) {
    line_ = line;
    lines_.setLine(irq_, line);
  }
}

Watchdog::Watchdog(unsigned index, std::uint32_t base, std::uint32_t peripheralId, SharedLine& line,
                   ChipContext& ctx, ResetRequest requestReset)
    : Peripheral("WDT" + std::to_string(index), base),
      index_(index),
      peripheralId_(peripheralId),
      line_(line),
      ctx_(ctx),
      requestReset_(std::move(requestReset)) {
  reset();
}

Watchdog::~Watchdog() {
  // The pending callback captures this, so it must not outlive the object.
  if (event_) ctx_.timeline.cancel(*event_);
}

void Watchdog::reset() {
  if (event_) ctx_.timeline.cancel(*event_);
  event_.reset();
  load_ = anchorValue_ = 0xFFFFFFFF;
  anchorAt_ = ctx_.timeline.now();
  ctl_ = test_ = 0;
  ris_ = locked_ = running_ = false;
  updateLine();
}

std::uint32_t Watchdog::clockHz() const { return index_ == 0 ? ctx_.clock.systemClockHz() : kPioscHz; }

std::uint32_t Watchdog::counter() const {
  if (!running_) return anchorValue_;
  // Whole ticks only, rounded down. The product needs 128 bits: at 16 MHz a 64-bit one would
  // overflow within about 1.2 s.
  const std::uint64_t ticks = static_cast<std::uint64_t>(
      static_cast<unsigned __int128>(ctx_.timeline.now() - anchorAt_) * clockHz() / kPicosPerSecond);
  return ticks >= anchorValue_ ? 0 : anchorValue_ - static_cast<std::uint32_t>(ticks);
}

void Watchdog::restart(std::uint32_t value) {
  if (event_) ctx_.timeline.cancel(*event_);
  event_.reset();
  anchorValue_ = value;
  anchorAt_ = ctx_.timeline.now();
  // While stopped, the value is only parked in the anchor; enabling the interrupt later counts
  // from there.
  if (!running_) return;
  const std::uint32_t hz = clockHz();
  // Rounds up, so the time-out never comes before counter() reaches 0: one tick at 66,666,667 Hz
  // is just under 15,000 ps and becomes 15,000.
  const unsigned __int128 ps = static_cast<unsigned __int128>(value) * kPicosPerSecond + hz - 1;
  event_ = ctx_.timeline.at(anchorAt_ + static_cast<Picos>(ps / hz), [this] {
    // The event has fired, so its id is dropped before restart() could try to cancel it.
    event_.reset();
    onTimeout();
  });
}

void Watchdog::onTimeout() {
  if (ris_ && (ctl_ & kResEn) != 0) {
    // The chip resets; the counter waits for it.
    anchorValue_ = 0;
    running_ = false;
    // Called last, with the state settled, so nothing here overwrites what a reset inside the
    // callback sets.
    requestReset_(index_);
    return;
  }
  // Restarting from a load of 0 would put the next time-out at this same instant, again and again,
  // and virtual time would not move on.
  if (ris_ && load_ == 0) {
    anchorValue_ = 0;  // nothing more can happen at 0 until the next reload
    return;
  }
  ris_ = true;
  updateLine();
  restart(load_);
}

void Watchdog::updateLine() { line_.set(index_, ris_ && (ctl_ & kIntEn) != 0); }

void Watchdog::checkClock(std::uint32_t offset) const {
  if (!ctx_.clock.peripheralClocked(peripheralId_)) {
    throwBusError(name() + ": access while the watchdog's run-mode clock is gated", base() + offset);
  }
}

std::uint32_t Watchdog::read(std::uint32_t offset, unsigned size) {
  checkClock(offset);
  if (size != 4) throwBusError(name() + ": registers are read as words", base() + offset);
  switch (offset) {
    case kLoad: return load_;
    case kValue: return counter();
    case kCtl: return ctl_ | (index_ == 1 ? kWriteComplete : 0);
    case kRis: return ris_ ? 1u : 0u;
    case kMis: return ris_ && (ctl_ & kIntEn) != 0 ? 1u : 0u;
    case kTest: return test_;
    case kLock: return locked_ ? 1u : 0u;
    default: break;
  }
  // One word per identification byte: 0xFE0 gives index 4, the value 0x05.
  if (offset >= 0xFD0 && offset <= 0xFFC && offset % 4 == 0) return kIds[(offset - 0xFD0) / 4];
  if (offset == kIcr) throwBusError(name() + ": WDTICR is write-only", base() + offset);
  throw unmodelledFeature(name(), "this register", base() + offset);
}

void Watchdog::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  checkClock(offset);
  if (size != 4) throwBusError(name() + ": registers are written as words", base() + offset);
  // Handled ahead of the lock test, or a locked watchdog could not be unlocked.
  if (offset == kLock) {
    locked_ = value != kUnlockKey;
    return;
  }
  if (locked_) return;  // the lock ignores writes to the other registers
  switch (offset) {
    case kLoad:
      load_ = value;
      restart(value);
      return;
    case kCtl:
      if ((value & kIntType) != 0) {
        throw unmodelledFeature(name(), "the non-maskable interrupt type (WDTCTL INTTYPE)", base() + offset);
      }
      // INTEN, once set, is cleared only by a reset.
      ctl_ = (ctl_ & kIntEn) | (value & (kIntEn | kResEn));
      // Only the first enable starts the count; later control writes leave it undisturbed.
      if ((ctl_ & kIntEn) != 0 && !running_) {
        running_ = true;
        restart(anchorValue_);
      }
      updateLine();
      return;
    // Whatever the value written, this clears the status and starts again from the load value.
    case kIcr:
      ris_ = false;
      updateLine();
      restart(load_);
      return;
    case kTest:
      test_ = value & kStall;
      return;
    case kValue:
    case kRis:
    case kMis:
      return;  // read-only
    default:
      break;
  }
  throw unmodelledFeature(name(), "this register", base() + offset);
}

}  // namespace bench
