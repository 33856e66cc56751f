// The Cortex-M4 system timer (SysTick) at 0xE000E010: a 24-bit down-counter
// on the processor clock or the precision oscillator divided by four, with
// COUNTFLAG and its exception. Its value is worked out from the time on
// reads; an event marks each pass through zero, and only while it runs.
#ifndef BENCH_CHIP_SYSTICK_H
#define BENCH_CHIP_SYSTICK_H

#include <cstdint>
#include <functional>
#include <optional>

#include "peripheral.h"
#include "timeline.h"

namespace bench {

class SysTick {
 public:
  static constexpr std::uint32_t kCtrl = 0x0, kLoad = 0x4, kVal = 0x8, kCalib = 0xC;
  static constexpr std::uint32_t kEnable = 1u << 0, kTickInt = 1u << 1, kClkSource = 1u << 2;
  static constexpr std::uint32_t kCountFlag = 1u << 16;
  // No exact 10 ms reload is given (SKEW); the reference clock exists.
  static constexpr std::uint32_t kCalibValue = 0x40000000;
  static constexpr std::uint32_t kReferenceHz = 16000000 / 4;

  // `pend` makes the SysTick exception pending.
  SysTick(Timeline& timeline, const SystemClock& clock, std::function<void()> pend);
  ~SysTick();
  SysTick(const SysTick&) = delete;
  SysTick& operator=(const SysTick&) = delete;

  std::uint32_t read(std::uint32_t offset);   // offset from 0xE000E010
  void write(std::uint32_t offset, std::uint32_t value);
  void reset();

 private:
  std::uint32_t clockHz() const;
  // Counter value now, from the anchor.
  std::uint32_t current() const;
  // Sets the anchor to `value` now and schedules the next pass through zero.
  void restart(std::uint32_t value);
  void onZero();
  Picos timeOfClocks(std::uint64_t clocks) const;

  Timeline& timeline_;
  const SystemClock& clock_;
  std::function<void()> pend_;

  std::uint32_t ctrl_ = kClkSource;  // STCTRL without COUNTFLAG
  bool countFlag_ = false;           // STCTRL.COUNT
  std::uint32_t load_ = 0;           // STRELOAD
  std::uint32_t anchorValue_ = 0;    // STCURRENT at anchorAt_
  Picos anchorAt_ = 0;
  std::uint32_t anchorHz_ = 1;       // the counter's clock since the anchor
  std::optional<Timeline::EventId> zeroEvent_;
};

}  // namespace bench

#endif  // BENCH_CHIP_SYSTICK_H
