#include "gptimer.h"

#include <algorithm>
#include <string>

namespace bench {

namespace {
constexpr std::uint32_t kCfg = 0x000, kTamr = 0x004, kTbmr = 0x008, kCtl = 0x00C, kSync = 0x010;
constexpr std::uint32_t kImr = 0x018, kRis = 0x01C, kMis = 0x020, kIcr = 0x024;
constexpr std::uint32_t kTailr = 0x028, kTbilr = 0x02C, kTamatchr = 0x030, kTbmatchr = 0x034;
constexpr std::uint32_t kTapr = 0x038, kTbpr = 0x03C, kTapmr = 0x040, kTbpmr = 0x044;
constexpr std::uint32_t kTar = 0x048, kTbr = 0x04C, kTav = 0x050, kTbv = 0x054;
constexpr std::uint32_t kPp = 0xFC0, kCc = 0xFC8;

// GPTMTnMR: TnMR (1 one-shot, 2 periodic), TnCDIR, TnMIE; the rest is
// capture, PWM, triggers, snapshots and deferred updates.
constexpr std::uint32_t kModeField = 0x3, kModeUnmodelled = 0x0FCC;
constexpr std::uint32_t kMatchInterrupt = 1u << 5;
// GPTMCTL: TnEN, TnSTALL (a debugger's), TnEVENT (capture) kept; RTCEN,
// TnOTE (ADC trigger) and TnPWML not modelled.
constexpr std::uint32_t kCtlUnmodelled = 0x6070;
constexpr std::uint32_t kCtlEnable[2] = {1u << 0, 1u << 8};
// GPTMIMR/RIS bits: time-out and match of each half.
constexpr std::uint32_t kTimeout[2] = {1u << 0, 1u << 8};
constexpr std::uint32_t kMatch[2] = {1u << 4, 1u << 11};
constexpr std::uint32_t kImrModelled = 0x0911;
constexpr std::uint32_t kPioscHz = 16000000;
// Events further ahead than this (about 53 days) never come in a run: a
// 64-bit count can reach far past what the timeline holds.
constexpr Picos kHorizon = Picos{1} << 62;
}  // namespace

GpTimer::GpTimer(unsigned index, bool wide, std::uint32_t base, unsigned irqA, unsigned irqB,
                 std::uint32_t peripheralId, ChipContext& ctx)
    : Peripheral((wide ? "WTIMER" : "TIMER") + std::to_string(index), base),
      wide_(wide),
      irq_{irqA, irqB},
      peripheralId_(peripheralId),
      ctx_(ctx) {
  reset();
}

GpTimer::~GpTimer() {
  for (Half& h : half_) {
    if (h.event) ctx_.timeline.cancel(*h.event);
  }
}

void GpTimer::reset() {
  for (Half& h : half_) {
    if (h.event) ctx_.timeline.cancel(*h.event);
  }
  cfg_ = ctl_ = imr_ = ris_ = cc_ = 0;
  half_[0] = Half{};
  half_[1] = Half{};
  if (!wide_) half_[1].load = half_[1].match = 0xFFFF;
  half_[1].anchorValue = half_[1].load;
  half_[0].anchorValue = wide_ ? ~std::uint64_t{0} : 0xFFFFFFFFu;
  half_[0].anchorAt = half_[1].anchorAt = ctx_.timeline.now();
  load64_ = match64_ = ~std::uint64_t{0};
  stagedHighValue_.reset();
  latchedHighR_.reset();
  latchedHighV_.reset();
  clockRunning_ = true;
  updateLines();
}

void GpTimer::notModelled(const std::string& what, std::uint32_t offset) const {
  throw unmodelledFeature(name(), what, base() + offset);
}

// B's own values stand while A and B are concatenated, for a B set up
// before the configuration splits them.
std::uint64_t GpTimer::top(unsigned n) const {
  if (split()) return wide_ ? half_[n].load : (half_[n].load & 0xFFFFu);
  return wide_ && n == 0 ? load64_ : half_[n].load;
}

std::uint64_t GpTimer::matchValue(unsigned n) const {
  if (split()) return wide_ ? half_[n].match : (half_[n].match & 0xFFFFu);
  return wide_ && n == 0 ? match64_ : half_[n].match;
}

std::uint64_t GpTimer::ticksPerCount(unsigned n) const {
  // The prescaler divides a split half's clock when it counts down.
  if (!split() || countsUp(n)) return 1;
  return (half_[n].prescale & (wide_ ? 0xFFFFu : 0xFFu)) + 1u;
}

std::uint64_t GpTimer::clockHz() const { return cc_ ? kPioscHz : ctx_.clock.systemClockHz(); }

std::optional<Picos> GpTimer::timeOfTicks(unsigned n, unsigned __int128 ticks) const {
  const std::uint64_t hz = clockHz();
  const unsigned __int128 ps = (ticks * ticksPerCount(n) * kPicosPerSecond + hz - 1) / hz;
  if (ps >= kHorizon) return std::nullopt;
  return half_[n].anchorAt + static_cast<Picos>(ps);
}

std::uint64_t GpTimer::counter(unsigned n) const {
  const Half& h = half_[n];
  if (!h.enabled || !clockRunning_) return h.anchorValue;
  const unsigned __int128 k =
      static_cast<unsigned __int128>(ctx_.timeline.now() - h.anchorAt) * clockHz() / kPicosPerSecond / ticksPerCount(n);
  const unsigned __int128 v = h.anchorValue, t = top(n);
  if (!countsUp(n)) {
    if (k <= v) return static_cast<std::uint64_t>(v - k);
    return static_cast<std::uint64_t>(t - (k - v - 1) % (t + 1));
  }
  if (v > t) return static_cast<std::uint64_t>(v + k);  // above a lowered limit: runs on to the wrap
  if (k <= t - v) return static_cast<std::uint64_t>(v + k);
  return static_cast<std::uint64_t>((k - (t - v) - 1) % (t + 1));
}

void GpTimer::restart(unsigned n, std::uint64_t value) {
  Half& h = half_[n];
  if (h.event) ctx_.timeline.cancel(*h.event);
  h.event.reset();
  h.anchorValue = value;
  h.anchorAt = ctx_.timeline.now();
  if (h.enabled && clockRunning_) schedule(n);
}

// The next time-out, and the next match when its interrupt is enabled.
void GpTimer::schedule(unsigned n) {
  Half& h = half_[n];
  const unsigned __int128 t = top(n), m = matchValue(n);
  // An up-counter above a lowered limit comes round from the limit.
  const unsigned __int128 v = countsUp(n) ? std::min<unsigned __int128>(h.anchorValue, t) : h.anchorValue;
  unsigned __int128 ticks;
  unsigned __int128 matchTicks = ~static_cast<unsigned __int128>(0);
  if (!countsUp(n)) {
    ticks = v == 0 ? t + 1 : v;
    if (m <= t) matchTicks = m < v ? v - m : v + 1 + (t - m);
  } else {
    ticks = v >= t ? t + 1 : t - v;
    if (m <= t) matchTicks = m > v ? m - v : (t - v) + 1 + m;
  }
  if (h.mode & kMatchInterrupt) ticks = std::min(ticks, matchTicks);
  if (const auto when = timeOfTicks(n, ticks)) {
    h.event = ctx_.timeline.at(*when, [this, n] { onEvent(n); });
  }
}

void GpTimer::onEvent(unsigned n) {
  Half& h = half_[n];
  h.event.reset();
  const std::uint64_t now = counter(n);
  const bool timeout = countsUp(n) ? now == top(n) : now == 0;
  if ((h.mode & kMatchInterrupt) && now == matchValue(n)) ris_ |= kMatch[n];
  if (timeout) {
    ris_ |= kTimeout[n];
    if ((h.mode & kModeField) == 1) {
      // One-shot: stops, ready to run again from its load value.
      h.enabled = false;
      ctl_ &= ~kCtlEnable[n];
      h.anchorValue = loadValue(n);
      h.anchorAt = ctx_.timeline.now();
      updateLines();
      return;
    }
  }
  restart(n, now);
  updateLines();
}

void GpTimer::setModuleClock(bool running) {
  if (running == clockRunning_) return;
  for (unsigned n = 0; n < 2; ++n) {
    Half& h = half_[n];
    if (!h.enabled) continue;
    if (!running) {
      // The count holds where it is until the clock comes back.
      h.anchorValue = counter(n);
      if (h.event) ctx_.timeline.cancel(*h.event);
      h.event.reset();
    }
    h.anchorAt = ctx_.timeline.now();
  }
  clockRunning_ = running;
  if (running) {
    for (unsigned n = 0; n < 2; ++n) {
      if (half_[n].enabled) schedule(n);
    }
  }
}

void GpTimer::updateLines() {
  const std::uint32_t active = ris_ & imr_;
  const bool lines[2] = {(active & (split() ? 0x00FFu : 0xFFFFu)) != 0, split() && (active & 0xFF00u) != 0};
  for (unsigned n = 0; n < 2; ++n) {
    if (lines[n] != line_[n]) {
      line_[n] = lines[n];
      ctx_.lines.setLine(irq_[n], lines[n]);
    }
  }
}

void GpTimer::checkMode(unsigned n, std::uint32_t mode, std::uint32_t offset) const {
  if (cfg_ != 0 && cfg_ != 4) {
    notModelled(cfg_ == 1 ? "the real-time clock mode (GPTMCFG 1)" : "a reserved configuration in GPTMCFG", kCfg);
  }
  if ((mode & kModeField) == 3 || (mode & kModeUnmodelled) != 0) {
    notModelled(std::string("capture, PWM, wait-on-trigger, snapshot or deferred-update modes of timer ") +
                    (n == 0 ? "A" : "B"),
                offset);
  }
  if ((mode & kModeField) == 0) {
    throwModelFault(name() + ": timer " + (n == 0 ? "A" : "B") + " enabled with a reserved mode (GPTMTnMR.TnMR 0)",
                    base() + offset);
  }
  if (split() && countsUp(n) && (half_[n].prescale & 0xFFFFu) != 0) {
    notModelled(std::string("the prescaler of an up-counting ") + (wide_ ? "32" : "16") + "-bit timer", offset);
  }
}

std::uint32_t GpTimer::read(std::uint32_t offset, unsigned size) {
  if (!ctx_.clock.peripheralClocked(peripheralId_)) {
    throwBusError(name() + ": access while the timer's run-mode clock is gated", base() + offset);
  }
  if (size != 4 || (offset & 3u) != 0) unmodelled(offset, false);
  // A split half's counter register: 16 bits, or 32 on a wide timer.
  const auto halfCounter = [this](unsigned n) {
    return static_cast<std::uint32_t>(counter(n) & (wide_ ? 0xFFFFFFFFu : 0xFFFFu));
  };
  switch (offset) {
    case kCfg: return cfg_;
    case kTamr: return half_[0].mode;
    case kTbmr: return half_[1].mode;
    case kCtl: return ctl_;
    case kSync: return 0;
    case kImr: return imr_;
    case kRis: return ris_;
    case kMis: return ris_ & imr_;
    case kIcr: return 0;
    case kTailr: return half_[0].load;
    case kTbilr: return half_[1].load;
    case kTamatchr: return half_[0].match;
    case kTbmatchr: return half_[1].match;
    case kTapr: return half_[0].prescale;
    case kTbpr: return half_[1].prescale;
    case kTapmr: return half_[0].prescaleMatch;
    case kTbpmr: return half_[1].prescaleMatch;
    case kTar:
    case kTav: {
      if (split()) return halfCounter(0);
      const std::uint64_t v = counter(0);
      if (concatenated64()) (offset == kTar ? latchedHighR_ : latchedHighV_) = static_cast<std::uint32_t>(v >> 32);
      return static_cast<std::uint32_t>(v);
    }
    case kTbr:
    case kTbv: {
      if (split()) return halfCounter(1);
      if (!concatenated64()) return static_cast<std::uint32_t>(counter(0) >> 16);
      std::optional<std::uint32_t>& latched = offset == kTbr ? latchedHighR_ : latchedHighV_;
      const std::uint32_t high = latched ? *latched : static_cast<std::uint32_t>(counter(0) >> 32);
      latched.reset();
      return high;
    }
    case kPp: return wide_ ? 1u : 0u;  // GPTMPP.SIZE
    case kCc: return cc_;
    default: unmodelled(offset, false);
  }
}

void GpTimer::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  if (!ctx_.clock.peripheralClocked(peripheralId_)) {
    throwBusError(name() + ": access while the timer's run-mode clock is gated", base() + offset);
  }
  if (size != 4 || (offset & 3u) != 0) unmodelled(offset, true);
  const std::uint32_t prescaleMask = wide_ ? 0xFFFFu : 0xFFu;
  switch (offset) {
    case kCfg:
      if (ctl_ & (kCtlEnable[0] | kCtlEnable[1])) {
        throwModelFault(name() + ": GPTMCFG changed while a timer runs (the datasheet requires it disabled)",
                        base() + offset);
      }
      cfg_ = value & 7u;
      // The same registers, read as one 64-bit value from now on.
      load64_ = static_cast<std::uint64_t>(half_[1].load) << 32 | half_[0].load;
      match64_ = static_cast<std::uint64_t>(half_[1].match) << 32 | half_[0].match;
      latchedHighR_.reset();
      latchedHighV_.reset();
      stagedHighValue_.reset();
      // Both halves stand still here: each counter starts from its load value
      // at the new width.
      restart(0, loadValue(0));
      restart(1, loadValue(1));
      updateLines();
      return;
    case kTamr:
    case kTbmr: {
      const unsigned n = offset == kTamr ? 0 : 1;
      half_[n].mode = value & 0x0FFFu;
      restart(n, loadValue(n));
      return;
    }
    case kCtl: {
      if (value & kCtlUnmodelled) notModelled("the RTC, ADC trigger or PWM output control in GPTMCTL", offset);
      for (unsigned n = 0; n < (split() ? 2u : 1u); ++n) {
        const bool on = (value & kCtlEnable[n]) != 0;
        if (on && !half_[n].enabled) checkMode(n, half_[n].mode, n == 0 ? kTamr : kTbmr);
        if (on != half_[n].enabled) {
          const std::uint64_t now = counter(n);
          half_[n].enabled = on;
          restart(n, now);
        }
      }
      ctl_ = value & 0x0F0Fu;
      return;
    }
    case kSync:
      if (value != 0) notModelled("synchronised starts (GPTMSYNC)", offset);
      return;
    case kImr:
      if (value & ~kImrModelled) notModelled("capture, RTC and wake-up interrupts", offset);
      imr_ = value & kImrModelled;
      updateLines();
      return;
    case kIcr:
      ris_ &= ~value;
      updateLines();
      return;
    case kTailr:
    case kTbilr: {
      const unsigned n = offset == kTailr ? 0 : 1;
      // A 16/32-bit timer's B half is 16 bits; A's upper half counts only concatenated.
      half_[n].load = n == 1 && !wide_ ? value & 0xFFFFu : value;
      if (concatenated64()) {
        if (n == 1) {
          restart(1, loadValue(1));  // B's own counter, for a later split; A's waits for the lower word
          return;
        }
        load64_ = static_cast<std::uint64_t>(half_[1].load) << 32 | half_[0].load;
      }
      // Without TnILD the counter takes the new load value at once.
      if (!countsUp(n)) restart(n, top(n));
      else if (half_[n].enabled) restart(n, std::min(counter(n), top(n)));
      return;
    }
    case kTamatchr:
    case kTbmatchr: {
      const unsigned n = offset == kTamatchr ? 0 : 1;
      half_[n].match = value;
      if (concatenated64()) {
        if (n == 1) return;
        match64_ = static_cast<std::uint64_t>(half_[1].match) << 32 | half_[0].match;
      }
      restart(n, counter(n));
      return;
    }
    case kTapr:
    case kTbpr: {
      const unsigned n = offset == kTapr ? 0 : 1;
      const std::uint64_t now = counter(n);
      half_[n].prescale = value & prescaleMask;
      restart(n, now);
      return;
    }
    case kTapmr: half_[0].prescaleMatch = value & prescaleMask; return;
    case kTbpmr: half_[1].prescaleMatch = value & prescaleMask; return;
    case kTav:
    case kTbv: {
      const unsigned n = offset == kTav ? 0 : 1;
      if (concatenated64()) {
        if (n == 1) {
          stagedHighValue_ = value;
          return;
        }
        const std::uint32_t high =
            stagedHighValue_ ? *stagedHighValue_ : static_cast<std::uint32_t>(counter(0) >> 32);
        stagedHighValue_.reset();
        restart(0, static_cast<std::uint64_t>(high) << 32 | value);
        return;
      }
      restart(n, split() && !wide_ ? value & 0xFFFFu : value);
      return;
    }
    case kCc:
      cc_ = value & 1u;
      return;
    case kRis:
    case kMis:
    case kTar:
    case kTbr:
    case kPp:
      throwModelFault(name() + ": write to a read-only register", base() + offset);
    default: unmodelled(offset, true);
  }
}

}  // namespace bench
