// One general-purpose timer of the TM4C123: a 16/32-bit one (TIMER0-5) or a
// 32/64-bit wide one (WTIMER0-5). Timers A and B run as one counter (CFG 0:
// 32 bits, or 64 on a wide timer) or as two halves (CFG 4: 16 bits with an
// 8-bit prescaler, or 32 bits with a 16-bit one on a wide timer), one-shot
// or periodic, counting down or up, with time-out and match interrupts.
// Counter values are worked out from the time on reads; an event marks each
// time-out and match, and only while a half runs and its module clock does.
// A wide timer's 64-bit registers follow the chip's access order: the upper
// word (TB) is written first and takes effect with the lower (TA); a read
// of TAR or TAV latches the upper word for the next TBR or TBV read.
// Capture, PWM, RTC, wait-on-trigger, snapshot, stall and deferred reloads
// are not modelled and say so.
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
  // `wide` for a 32/64-bit timer (WTIMERn), else a 16/32-bit one (TIMERn).
  GpTimer(unsigned index, bool wide, std::uint32_t base, unsigned irqA, unsigned irqB,
          std::uint32_t peripheralId, ChipContext& ctx);
  ~GpTimer() override;

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  void setModuleClock(bool running) override;

 private:
  // One half: A, or B (in split mode). With A and B concatenated A runs alone.
  struct Half {
    std::uint32_t mode = 0;    // GPTMTnMR
    std::uint32_t load = 0xFFFFFFFF;  // GPTMTnILR
    std::uint32_t match = 0xFFFFFFFF; // GPTMTnMATCHR
    std::uint32_t prescale = 0;       // GPTMTnPR
    std::uint32_t prescaleMatch = 0;  // GPTMTnPMR
    bool enabled = false;             // GPTMCTL.TnEN
    std::uint64_t anchorValue = 0xFFFFFFFF;  // counter at anchorAt
    Picos anchorAt = 0;
    std::optional<Timeline::EventId> event;
  };

  bool split() const { return cfg_ == 4; }
  bool concatenated64() const { return wide_ && !split(); }
  bool countsUp(unsigned n) const { return (half_[n].mode & 0x10u) != 0; }
  std::uint64_t top(unsigned n) const;          // counter limit: ILR, 16, 32 or 64 bits
  std::uint64_t matchValue(unsigned n) const;
  std::uint64_t ticksPerCount(unsigned n) const;
  std::uint64_t counter(unsigned n) const;      // the value now
  std::uint64_t loadValue(unsigned n) const { return countsUp(n) ? 0 : top(n); }
  void restart(unsigned n, std::uint64_t value);
  void schedule(unsigned n);
  void onEvent(unsigned n);
  void updateLines();
  void checkMode(unsigned n, std::uint32_t mode, std::uint32_t offset) const;
  [[noreturn]] void notModelled(const std::string& what, std::uint32_t offset) const;
  std::optional<Picos> timeOfTicks(unsigned n, unsigned __int128 ticks) const;
  std::uint64_t clockHz() const;

  bool wide_;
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
  bool clockRunning_ = true;  // the module clock, which sleep gating may stop
  // A wide timer's 64-bit load and match as the last lower-word write made
  // them, a TBV value waiting for its TAV, and the upper words TAR and TAV
  // reads latched.
  std::uint64_t load64_ = ~std::uint64_t{0};
  std::uint64_t match64_ = ~std::uint64_t{0};
  std::optional<std::uint32_t> stagedHighValue_;
  std::optional<std::uint32_t> latchedHighR_;
  std::optional<std::uint32_t> latchedHighV_;
};

}  // namespace bench

#endif  // BENCH_CHIP_GPTIMER_H
