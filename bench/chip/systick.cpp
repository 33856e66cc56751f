/*
 * Models the SysTick down-counter without ticking it: an anchor holds a value, a time and a clock
 * rate, and reads derive the present count from them. While the counter runs, one timeline event
 * marks the next zero, where it sets COUNTFLAG, pends the exception if enabled and anchors again
 * for the next period.
 */
#include "systick.h"

namespace bench {

namespace {
constexpr std::uint32_t kCounterMask = 0x00FFFFFF;
}

SysTick::SysTick(Timeline& timeline, const SystemClock& clock, std::function<void()> pend)
    : timeline_(timeline), clock_(clock), pend_(std::move(pend)) {}

SysTick::~SysTick() {
  // The event's callback captures this, so it must not outlive the object.
  if (zeroEvent_) timeline_.cancel(*zeroEvent_);
}

void SysTick::reset() {
  if (zeroEvent_) timeline_.cancel(*zeroEvent_);
  zeroEvent_.reset();
  ctrl_ = kClkSource;
  countFlag_ = false;
  load_ = 0;
  anchorValue_ = 0;
  anchorAt_ = timeline_.now();
}

std::uint32_t SysTick::clockHz() const {
  return (ctrl_ & kClkSource) ? clock_.systemClockHz() : kReferenceHz;
}

Picos SysTick::timeOfClocks(std::uint64_t clocks) const {
  // Rounds up, so the event never comes before the count has reached zero: one clock at 3 Hz takes
  // 333333333334 ps.
  const unsigned __int128 ps = static_cast<unsigned __int128>(clocks) * kPicosPerSecond + anchorHz_ - 1;
  return anchorAt_ + static_cast<Picos>(ps / anchorHz_);
}

std::uint32_t SysTick::current() const {
  if (!(ctrl_ & kEnable)) return anchorValue_;
  // One second at 80 MHz makes a product of 8e19, more than 64 bits hold.
  const std::uint64_t clocks = static_cast<std::uint64_t>(
      static_cast<unsigned __int128>(timeline_.now() - anchorAt_) * anchorHz_ / kPicosPerSecond);
  if (clocks <= anchorValue_) return anchorValue_ - static_cast<std::uint32_t>(clocks);
  // Past zero: the next clock reloads, then it counts down from LOAD.
  if (load_ == 0) return 0;
  // With LOAD 3 and an anchor of 0, clocks 1 to 4 read 3, 2, 1, 0, a period of LOAD + 1.
  const std::uint64_t into = (clocks - anchorValue_ - 1) % (static_cast<std::uint64_t>(load_) + 1);
  return load_ - static_cast<std::uint32_t>(into);
}

void SysTick::restart(std::uint32_t value) {
  if (zeroEvent_) timeline_.cancel(*zeroEvent_);
  zeroEvent_.reset();
  anchorValue_ = value;
  anchorAt_ = timeline_.now();
  anchorHz_ = clockHz();
  if (!(ctrl_ & kEnable)) return;
  // From 0 the counter reloads on the next clock and reaches zero LOAD
  // clocks later; a LOAD of 0 stops it there.
  std::uint64_t toZero = value;
  if (value == 0) {
    if (load_ == 0) return;
    toZero = static_cast<std::uint64_t>(load_) + 1;
  }
  zeroEvent_ = timeline_.at(timeOfClocks(toZero), [this] { onZero(); });
}

void SysTick::onZero() {
  // The event has fired, so restart() must not try to cancel it.
  zeroEvent_.reset();
  countFlag_ = true;
  if (ctrl_ & kTickInt) pend_();
  restart(0);
}

std::uint32_t SysTick::read(std::uint32_t offset) {
  switch (offset) {
    case kCtrl: {
      const std::uint32_t v = ctrl_ | (countFlag_ ? kCountFlag : 0u);
      countFlag_ = false;  // reading clears it
      return v;
    }
    case kLoad: return load_;
    case kVal: return current();
    default: return kCalibValue;
  }
}

void SysTick::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kCtrl: {
      // Taken before ctrl_ changes: once ENABLE is clear, current() returns the old anchor value
      // instead of the count reached.
      const std::uint32_t now = current();
      ctrl_ = value & (kEnable | kTickInt | kClkSource);
      restart(now);
      return;
    }
    case kLoad: load_ = value & kCounterMask; return;
    case kVal:
      // Any write clears the counter and COUNTFLAG.
      countFlag_ = false;
      restart(0);
      return;
    default: return;  // CALIB is read-only
  }
}

}  // namespace bench
