// One watchdog timer of the TM4C123 (WDT0 on the system clock, WDT1 on the
// 16 MHz internal oscillator): a 32-bit down-counter that starts once its
// interrupt is enabled, interrupts at the first time-out and, with the reset
// enabled, resets the chip at the second if the interrupt is still set. The
// lock register guards every other register against writes. The stall bit
// is kept; with no debugger on the bench the counter never stalls. The
// non-maskable interrupt type is not modelled and says so.
#ifndef BENCH_CHIP_WATCHDOG_H
#define BENCH_CHIP_WATCHDOG_H

#include <cstdint>
#include <functional>
#include <optional>

#include "peripheral.h"
#include "timeline.h"

namespace bench {

// The interrupt line both watchdogs share: asserted while either asks.
class SharedLine {
 public:
  SharedLine(InterruptLines& lines, unsigned irq) : lines_(lines), irq_(irq) {}
  void set(unsigned source, bool asserted);

 private:
  InterruptLines& lines_;
  unsigned irq_;
  std::uint32_t asserted_ = 0;  // by source
  bool line_ = false;
};

class Watchdog : public Peripheral {
 public:
  static constexpr std::uint32_t kUnlockKey = 0x1ACCE551;
  using ResetRequest = std::function<void(unsigned index)>;

  // `requestReset` is called at the second time-out with the reset enabled.
  Watchdog(unsigned index, std::uint32_t base, std::uint32_t peripheralId, SharedLine& line, ChipContext& ctx,
           ResetRequest requestReset);
  ~Watchdog() override;

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;

 private:
  std::uint32_t clockHz() const;
  std::uint32_t counter() const;
  void restart(std::uint32_t value);  // counts down from `value` from now
  void onTimeout();
  void updateLine();
  void checkClock(std::uint32_t offset) const;

  unsigned index_;
  std::uint32_t peripheralId_;
  SharedLine& line_;
  ChipContext& ctx_;
  ResetRequest requestReset_;

  std::uint32_t load_ = 0xFFFFFFFF;  // WDTLOAD
  std::uint32_t ctl_ = 0;            // WDTCTL: INTEN, RESEN
  bool ris_ = false;                 // WDTRIS
  std::uint32_t test_ = 0;           // WDTTEST: STALL
  bool locked_ = false;              // WDTLOCK
  bool running_ = false;             // INTEN once set
  std::uint32_t anchorValue_ = 0xFFFFFFFF;
  Picos anchorAt_ = 0;
  std::optional<Timeline::EventId> event_;
};

}  // namespace bench

#endif  // BENCH_CHIP_WATCHDOG_H
