// One 16/32-bit general-purpose timer of the TM4C123 (TIMER0-5): timers A
// and B as one 32-bit counter (CFG 0) or two 16-bit ones (CFG 4), one-shot
// or periodic, counting down or up, the 8-bit prescaler of a 16-bit
// down-counter, time-out and match interrupts. Counter values are worked
// out from the time on reads; an event marks each time-out and match, and
// only while a half runs. Capture, PWM, RTC, wait-on-trigger, snapshot,
// stall and deferred reloads are not modelled and say so.
#ifndef BENCH_CHIP_GPTIMER_H
#define BENCH_CHIP_GPTIMER_H

#include <array>
#include <cstdint>
#include <optional>

#include "peripheral.h"
#include "timeline.h"

namespace bench {

class GpTimer : public Peripheral {
 public:
  GpTimer(unsigned index, std::uint32_t base, unsigned irqA, unsigned irqB, std::uint32_t peripheralId,
          ChipContext& ctx);
  ~GpTimer() override;

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;

 private:
  // One half: A, or B (in split mode). In 32-bit mode A runs alone.
  struct Half {
    std::uint32_t mode = 0;    // GPTMTnMR
    std::uint32_t load = 0xFFFFFFFF;  // GPTMTnILR
    std::uint32_t match = 0xFFFFFFFF; // GPTMTnMATCHR
    std::uint32_t prescale = 0;       // GPTMTnPR
    std::uint32_t prescaleMatch = 0;  // GPTMTnPMR
    bool enabled = false;             // GPTMCTL.TnEN
    std::uint32_t anchorValue = 0xFFFFFFFF;  // counter at anchorAt
    Picos anchorAt = 0;
    std::optional<Timeline::EventId> event;
  };

  bool split() const { return cfg_ == 4; }
  bool countsUp(const Half& h) const { return (h.mode & 0x10u) != 0; }
  std::uint32_t top(const Half& h) const;       // counter limit: ILR, 16 or 32 bits
  std::uint64_t ticksPerCount(const Half& h) const;
  std::uint32_t counter(const Half& h) const;   // the value now
  void restart(unsigned n, std::uint32_t value);
  void schedule(unsigned n);
  void onEvent(unsigned n);
  void updateLines();
  void checkMode(unsigned n, std::uint32_t mode, std::uint32_t offset) const;
  [[noreturn]] void notModelled(const std::string& what, std::uint32_t offset) const;
  Picos timeOfTicks(const Half& h, std::uint64_t ticks) const;

  unsigned irq_[2];
  std::uint32_t peripheralId_;
  ChipContext& ctx_;

  std::uint32_t cfg_ = 0;   // GPTMCFG
  std::uint32_t ctl_ = 0;   // GPTMCTL (enables in the halves)
  std::uint32_t imr_ = 0;   // GPTMIMR
  std::uint32_t ris_ = 0;   // GPTMRIS
  std::uint32_t cc_ = 0;    // GPTMCC
  std::array<Half, 2> half_{};
  bool line_[2] = {false, false};
};

}  // namespace bench

#endif  // BENCH_CHIP_GPTIMER_H
