/*
 * Models a timer half as a pair, anchorValue and anchorAt: a count and the moment it held.
 * counter() works out the present value from that pair, and schedule() places one timeline event
 * at the next time-out or enabled match. restart() cancels the event, sets a new pair and, if the
 * half runs, schedules again; register writes use it to move or continue the count. onEvent() sets
 * the raw interrupt bits and re-arms the same way, except when a one-shot ends. updateLines() then
 * passes the masked status on to the two interrupt lines.
 */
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
}  // namespace

GpTimer::GpTimer(unsigned index, std::uint32_t base, unsigned irqA, unsigned irqB, std::uint32_t peripheralId,
                 ChipContext& ctx)
    : Peripheral("TIMER" + std::to_string(index), base),
      irq_{irqA, irqB},
      peripheralId_(peripheralId),
      ctx_(ctx) {
  reset();
}

GpTimer::~GpTimer() {
  for (Half& h : half_) {
    // The pending callback holds this, so it must not outlive the timer.
    if (h.event) ctx_.timeline.cancel(*h.event);
  }
}

void GpTimer::reset() {
  for (Half& h : half_) {
    // The ids go with the halves replaced below, so the events are cancelled while they can still
    // be named.
    if (h.event) ctx_.timeline.cancel(*h.event);
  }
  cfg_ = ctl_ = imr_ = ris_ = cc_ = 0;
  half_[0] = Half{};
  half_[1] = Half{};
  // B is 16 bits wide, so its reset values are the lower half of A's.
  half_[1].load = half_[1].match = half_[1].anchorValue = 0xFFFF;
  half_[0].anchorAt = half_[1].anchorAt = ctx_.timeline.now();
  updateLines();
}

void GpTimer::notModelled(const std::string& what, std::uint32_t offset) const {
  throw unmodelledFeature(name(), what, base() + offset);
}

std::uint32_t GpTimer::top(const Half& h) const {
  return split() ? (h.load & 0xFFFFu) : h.load;
}

std::uint64_t GpTimer::ticksPerCount(const Half& h) const {
  // The prescaler divides a 16-bit down-counter's clock.
  return split() && !countsUp(h) ? (h.prescale & 0xFFu) + 1u : 1u;
}

Picos GpTimer::timeOfTicks(const Half& h, std::uint64_t ticks) const {
  const std::uint64_t hz = cc_ ? kPioscHz : ctx_.clock.systemClockHz();
  // Adding hz - 1 rounds up, while counter() rounds down, so at the event's time the count has
  // just reached its target. At 66666667 Hz one tick falls at 15000 ps; 14999 would still read as
  // zero ticks. The product needs 128 bits: 2^32 ticks times 10^12 passes 64.
  const unsigned __int128 ps =
      static_cast<unsigned __int128>(ticks) * ticksPerCount(h) * kPicosPerSecond + hz - 1;
  return h.anchorAt + static_cast<Picos>(ps / hz);
}

std::uint32_t GpTimer::counter(const Half& h) const {
  if (!h.enabled) return h.anchorValue;
  const std::uint64_t hz = cc_ ? kPioscHz : ctx_.clock.systemClockHz();
  const std::uint64_t k = static_cast<std::uint64_t>(
      static_cast<unsigned __int128>(ctx_.timeline.now() - h.anchorAt) * hz / kPicosPerSecond / ticksPerCount(h));
  const std::uint64_t v = h.anchorValue, t = top(h);
  if (!countsUp(h)) {
    if (k <= v) return static_cast<std::uint32_t>(v - k);
    // Down, with v 3 and t 9: 4 counts later the value has wrapped to 9, and 13 counts later it is
    // back at 0.
    return static_cast<std::uint32_t>(t - (k - v - 1) % (t + 1));
  }
  if (k <= t - v) return static_cast<std::uint32_t>(v + k);
  // Up, with the same v and t: 6 counts reach 9 and the 7th gives 0.
  return static_cast<std::uint32_t>((k - (t - v) - 1) % (t + 1));
}

// A caller continuing the count must take counter() before changing whatever it depends on, such
// as enabled or prescale.
void GpTimer::restart(unsigned n, std::uint32_t value) {
  Half& h = half_[n];
  if (h.event) ctx_.timeline.cancel(*h.event);
  h.event.reset();
  h.anchorValue = value;
  h.anchorAt = ctx_.timeline.now();
  if (h.enabled) schedule(n);
}

// The next time-out, and the next match when its interrupt is enabled.
void GpTimer::schedule(unsigned n) {
  Half& h = half_[n];
  const std::uint64_t v = h.anchorValue, t = top(h);
  const std::uint64_t m = split() ? (h.match & 0xFFFFu) : h.match;
  std::uint64_t ticks;
  // A match above top leaves this at the maximum, so the time-out wins the std::min() below.
  std::uint64_t matchTicks = UINT64_MAX;
  if (!countsUp(h)) {
    // At 0 the time-out has just happened, so the next is a full period away: t 9 gives 10 ticks.
    ticks = v == 0 ? t + 1 : v;
    // A match at or above v comes after the wrap: v 3, t 9 and m 7 need 3 + 1 + 2 = 6 counts,
    // through 0, 9 and 8.
    if (m <= t) matchTicks = m < v ? v - m : v + 1 + (t - m);
  } else {
    ticks = v >= t ? t + 1 : t - v;
    if (m <= t) matchTicks = m > v ? m - v : (t - v) + 1 + m;
  }
  if (h.mode & kMatchInterrupt) ticks = std::min(ticks, matchTicks);
  h.event = ctx_.timeline.at(timeOfTicks(h, ticks), [this, n] { onEvent(n); });
}

void GpTimer::onEvent(unsigned n) {
  Half& h = half_[n];
  // Forget the id first: this event has fired, and restart() would otherwise cancel it.
  h.event.reset();
  const std::uint32_t now = counter(h);
  const std::uint32_t m = split() ? (h.match & 0xFFFFu) : h.match;
  const bool timeout = countsUp(h) ? now == top(h) : now == 0;
  if ((h.mode & kMatchInterrupt) && now == m) ris_ |= kMatch[n];
  if (timeout) {
    ris_ |= kTimeout[n];
    if ((h.mode & kModeField) == 1) {
      // One-shot: stops, ready to run again from its load value.
      h.enabled = false;
      ctl_ &= ~kCtlEnable[n];
      h.anchorValue = countsUp(h) ? 0 : top(h);
      h.anchorAt = ctx_.timeline.now();
      updateLines();
      return;
    }
  }
  // A match on the way, or a periodic time-out, carries on from the value reached, which makes
  // schedule() look past it to the next.
  restart(n, now);
  updateLines();
}

void GpTimer::updateLines() {
  const std::uint32_t active = ris_ & imr_;
  // In 32-bit mode every status bit goes to A's line; split, the low byte goes to A and the high
  // byte to B, so 0x0100 raises only B's line.
  const bool lines[2] = {(active & (split() ? 0x00FFu : 0xFFFFu)) != 0, split() && (active & 0xFF00u) != 0};
  for (unsigned n = 0; n < 2; ++n) {
    if (lines[n] != line_[n]) {
      line_[n] = lines[n];
      ctx_.lines.setLine(irq_[n], lines[n]);
    }
  }
}

// Runs when a half is switched on, not when its registers are written, so a program may set them
// up in any order.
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
  if (split() && countsUp(half_[n]) && (half_[n].prescale & 0xFFu) != 0) {
    notModelled("the prescaler of an up-counting 16-bit timer", offset);
  }
}

std::uint32_t GpTimer::read(std::uint32_t offset, unsigned size) {
  if (!ctx_.clock.peripheralClocked(peripheralId_)) {
    throwBusError(name() + ": access while the timer's run-mode clock is gated", base() + offset);
  }
  if (size != 4 || (offset & 3u) != 0) unmodelled(offset, false);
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
    case kTav: return split() ? counter(half_[0]) & 0xFFFFu : counter(half_[0]);
    case kTbr:
    // As one 32-bit counter, B's registers show the upper half of A's count: 0x00012345 reads here
    // as 1.
    case kTbv: return split() ? counter(half_[1]) & 0xFFFFu : counter(half_[0]) >> 16;
    case kPp: return 0;  // a 16/32-bit timer
    case kCc: return cc_;
    default: unmodelled(offset, false);
  }
}

void GpTimer::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  if (!ctx_.clock.peripheralClocked(peripheralId_)) {
    throwBusError(name() + ": access while the timer's run-mode clock is gated", base() + offset);
  }
  if (size != 4 || (offset & 3u) != 0) unmodelled(offset, true);
  const auto loadValue = [this](unsigned n) { return countsUp(half_[n]) ? 0u : top(half_[n]); };
  switch (offset) {
    case kCfg:
      if (ctl_ & (kCtlEnable[0] | kCtlEnable[1])) {
        throwModelFault(name() + ": GPTMCFG changed while a timer runs (the datasheet requires it disabled)",
                        base() + offset);
      }
      cfg_ = value & 7u;
      // split() may have changed, which moves the B status bits to another line.
      updateLines();
      return;
    case kTamr:
    case kTbmr: {
      const unsigned n = offset == kTamr ? 0 : 1;
      half_[n].mode = value & 0x0FFFu;
      // The mode is stored first, since loadValue() reads the direction from it: up starts at 0,
      // down at top.
      restart(n, loadValue(n));
      return;
    }
    case kCtl: {
      if (value & kCtlUnmodelled) notModelled("the RTC, ADC trigger or PWM output control in GPTMCTL", offset);
      for (unsigned n = 0; n < (split() ? 2u : 1u); ++n) {
        const bool on = (value & kCtlEnable[n]) != 0;
        // Only a start from rest is checked; rewriting GPTMCTL with the bit still set leaves the
        // running count alone.
        if (on && !half_[n].enabled) checkMode(n, half_[n].mode, n == 0 ? kTamr : kTbmr);
        if (on != half_[n].enabled) {
          // Read before enabled flips: starting continues from the held value, and stopping
          // freezes the value reached.
          const std::uint32_t now = counter(half_[n]);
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
      half_[n].load = n == 1 ? value & 0xFFFFu : value;  // A's upper half counts only in 32-bit mode
      // Without TnILD the counter takes the new load value at once.
      if (!countsUp(half_[n])) restart(n, top(half_[n]));
      else if (half_[n].enabled) restart(n, std::min(counter(half_[n]), top(half_[n])));
      return;
    }
    case kTamatchr:
    case kTbmatchr: {
      const unsigned n = offset == kTamatchr ? 0 : 1;
      half_[n].match = value;
      restart(n, counter(half_[n]));
      return;
    }
    case kTapr:
    case kTbpr: {
      const unsigned n = offset == kTapr ? 0 : 1;
      // Taken with the old prescaler: in a 16-bit down-counter 160 ticks at prescale 15 are 10
      // counts, but at 7 they would read as 20.
      const std::uint32_t now = counter(half_[n]);
      half_[n].prescale = value & 0xFFu;
      restart(n, now);
      return;
    }
    case kTapmr: half_[0].prescaleMatch = value & 0xFFu; return;
    case kTbpmr: half_[1].prescaleMatch = value & 0xFFu; return;
    case kTav:
    case kTbv: {
      const unsigned n = offset == kTav ? 0 : 1;
      restart(n, split() ? value & 0xFFFFu : value);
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
