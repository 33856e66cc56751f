#include "idle_watch.h"

#include <algorithm>
#include <cstring>

#include "pass_code.h"
#include "pass_stores.h"

namespace bench {

IdleWatch::IdleWatch(const std::uint8_t* sram, std::uint32_t sramBase, std::uint32_t sramSize, ReadState read,
                     CodeAt code, void* context)
    : sram_(sram), sramBase_(sramBase), sramSize_(sramSize), read_(read), code_(code), context_(context) {
  pass_.reserve(kMaxRecorded);
  lastPass_.reserve(kMaxRecorded);
}

void IdleWatch::reset() {
  resumeSaved_ = false;
  pause();
}

void IdleWatch::pause() {
  resumable_ = resumeSaved_;
  armed_ = false;
  resting_ = false;
  quiet_ = 0;
  head_ = kNoHead;
  recent_.fill(Seen{0, 0});
  // Without this a board run in short slices, each starting with a reset,
  // would back off further after every failed look and never look again.
  backoff_ = kMinBackoff;
  readsUntilArm_ = 0;
}

void IdleWatch::skipped(std::optional<std::uint32_t> counterValue, bool toSliceEnd) {
  backoff_ = kMinBackoff;
  readsUntilArm_ = 0;
  // A loop that reads no peripheral arms only after a stretch of quiet
  // blocks; found again where it was, it is looked at at once (which costs
  // little without a snapshot of all SRAM to take).
  const bool readsNothing = prevHash_ == kSeed;
  lastLoop_ = readsNothing && !(haveSnapshot_ && snapTo_ - snapFrom_ == sramSize_) ? head_ : kNoHead;
  if (counterValue && counter_ != kNoCounter) prev_[counter_] = *counterValue;
  // A snapshot of all of SRAM costs more to keep than a pass to look at.
  resumeSaved_ = !(haveSnapshot_ && snapTo_ - snapFrom_ == sramSize_);
  if (resumeSaved_) {
    resumeHead_ = head_;
    resumeRegs_ = prev_;
    resumeCounter_ = counter_;
    resumeStep_ = step_;
    resumeHash_ = prevHash_;
    resumeCycles_ = prevCycles_;
    resumeInsns_ = prevInsns_;
    resumeStores_ = haveSnapshot_;
    resumeFrom_ = snapFrom_;
    resumeTo_ = snapTo_;
    if (haveSnapshot_) resumeSnapshot_.assign(snapshot_.begin(), snapshot_.end());
    if (counter_ == kNoCounter && prevHash_ == kSeed && !haveSnapshot_ && lastPass_.size() < kMaxRecorded) {
      resumeBlocks_.assign(lastPass_.begin(), lastPass_.end());
    } else {
      resumeBlocks_.clear();
    }
  }
  if (toSliceEnd) {
    armed_ = false;
    head_ = kNoHead;
    resting_ = true;
  }
}

const std::vector<IdleWatch::Block>* IdleWatch::idlePass(State& regs) const {
  if (!resumeSaved_ || resumeBlocks_.empty() || resumeBlocks_.front().address != resumeHead_ ||
      resumeCounter_ != kNoCounter || resumeHash_ != kSeed || resumeStores_) {
    return nullptr;
  }
  regs = resumeRegs_;
  return &resumeBlocks_;
}

void IdleWatch::resume(std::uint32_t address, std::uint32_t size, std::uint16_t flags, std::uint16_t storeFlag,
                       std::uint64_t cycles, std::uint64_t insns) {
  resumable_ = resumeSaved_ = false;  // taken up once; skipped() offers it again
  State now;
  read_(context_, now);
  State expected = resumeRegs_;
  if (resumeCounter_ != kNoCounter) expected[resumeCounter_] = now[resumeCounter_];
  if (now != expected) return;
  if (resumeStores_ && std::memcmp(resumeSnapshot_.data(), sram_ + resumeFrom_, resumeTo_ - resumeFrom_) != 0) {
    return;
  }
  // As at the head after a pass of the loop: the pass from here must read
  // what the skipped ones read, and then the loop holds again.
  armed_ = true;
  head_ = address;
  prev_ = now;
  counter_ = resumeCounter_;
  step_ = resumeStep_;
  passes_ = 1;
  haveSnapshot_ = resumeStores_;
  if (haveSnapshot_) {
    snapshot_.swap(resumeSnapshot_);
    snapFrom_ = resumeFrom_;
    snapTo_ = resumeTo_;
  }
  prevHash_ = resumeHash_;
  prevCycles_ = resumeCycles_;
  prevInsns_ = resumeInsns_;
  startPass(cycles, insns);
  stores_ = (flags & storeFlag) != 0;
  record(address, size);
}

bool IdleWatch::storeWindow(const State& now, std::uint32_t& lo, std::uint32_t& hi) {
  // The same code from the same SP and the same values in the registers it
  // leaves alone stores to the same place: the decoding is done once per
  // loop, not at every pass (its counter changes at every pass).
  const auto sameRegs = [&](const StoreWindow& w) {
    if (now[13] != w.regs[13]) return false;
    for (unsigned n = 0; n <= 12; ++n) {
      if (!(w.written & (1u << n)) && now[n] != w.regs[n]) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    const StoreWindow& w = windows_[i];
    if (w.known && sameRegs(w) && samePassCode(pass_, code_, context_, w.blocks, w.code)) {
      if (i != 0) std::swap(windows_[0], windows_[i]);
      lo = windows_[0].lo;
      hi = windows_[0].hi;
      return windows_[0].ok;
    }
  }
  // Found anew in place of the older one, which the new one then precedes.
  StoreWindow& w = windows_.back();
  w.written = 0;
  w.ok = passStoreWindow(pass_, code_, context_, now, sramBase_, sramBase_ + sramSize_, w.lo, w.hi, &w.written);
  w.blocks = pass_;
  w.regs = now;
  const bool complete = passBytes(pass_, code_, context_, w.code);
  // A pass whose stores are not followed stays so: remembered as well.
  if (!complete) w.ok = false;
  w.known = complete;
  std::rotate(windows_.begin(), windows_.end() - 1, windows_.end());
  lo = windows_[0].lo;
  hi = windows_[0].hi;
  return windows_[0].ok;
}

void IdleWatch::passThrough(std::uint32_t address, std::uint32_t size) {
  if (!armed_ || head_ == kNoHead) return;
  record(address, size);
}

void IdleWatch::record(std::uint32_t address, std::uint32_t size) {
  if (pass_.size() < kMaxRecorded) {
    // Filled in place: a record built aside is copied in through memory,
    // which stalls on this path (it runs at every block under watch).
    Block& b = pass_.emplace_back();
    b.address = address;
    b.size = size;
  } else {
    passOverflow_ = true;
  }
}

void IdleWatch::arm() {
  armed_ = true;
  head_ = kNoHead;
  quiet_ = 0;
}

void IdleWatch::giveUp() {
  resumable_ = resumeSaved_ = false;
  armed_ = false;
  head_ = kNoHead;
  quiet_ = 0;
  backoff_ = std::min(backoff_ * 2, kMaxBackoff);
  readsUntilArm_ = backoff_;
}

void IdleWatch::noteRead(std::uint32_t address, std::uint32_t value, unsigned size, bool sideEffects) {
  quiet_ = 0;
  if (resting_) return;
  if (sideEffects) {
    if (armed_) giveUp();
    return;
  }
  if (armed_) {
    const std::uint64_t item = (static_cast<std::uint64_t>(address) << 32 | value) ^ size;
    hash_ = (hash_ ^ item) * 1099511628211ULL;
    return;
  }
  if (readsUntilArm_ > 0) {
    --readsUntilArm_;
  } else {
    for (const Seen& s : recent_) {
      if (s.address == address && s.value == value && address != 0) {
        arm();
        return;
      }
    }
  }
  recent_[recentNext_] = Seen{address, value};
  recentNext_ = (recentNext_ + 1) % recent_.size();
}

void IdleWatch::noteWrite() {
  resumable_ = resumeSaved_ = false;
  quiet_ = 0;
  armed_ = false;
  resting_ = false;  // the program left the loop
  head_ = kNoHead;
  recent_.fill(Seen{0, 0});
}

void IdleWatch::startPass(std::uint64_t cycles, std::uint64_t insns) {
  passCycles_ = cycles;
  passInsns_ = insns;
  blocks_ = 0;
  stores_ = false;
  hash_ = kSeed;
  pass_.clear();
  passOverflow_ = false;
}

std::optional<IdleWatch::Loop> IdleWatch::atBlock(std::uint32_t address, std::uint32_t size, std::uint16_t flags,
                                                  std::uint16_t rejectFlags, std::uint16_t storeFlag,
                                                  std::uint64_t cycles, std::uint64_t insns) {
  if (flags & rejectFlags) {
    giveUp();
    return std::nullopt;
  }
  if (head_ == kNoHead) {
    head_ = address;
    read_(context_, prev_);
    counter_ = kNoCounter;
    step_ = 0;
    passes_ = 0;
    haveSnapshot_ = false;
    startPass(cycles, insns);
    stores_ = (flags & storeFlag) != 0;
    record(address, size);
    return std::nullopt;
  }
  if (address != head_) {
    if (++blocks_ > kMaxBlocks) {
      giveUp();
    } else if (flags & storeFlag) {
      stores_ = true;
    }
    record(address, size);
    return std::nullopt;
  }
  // One pass is complete: every register as the pass before, or all but
  // one that moved by the same step as in that pass.
  State now;
  read_(context_, now);
  unsigned counter = kNoCounter;
  std::int32_t step = 0;
  for (unsigned n = 0; n < now.size(); ++n) {
    if (now[n] == prev_[n]) continue;
    if (n > 12 || counter != kNoCounter) {
      giveUp();
      return std::nullopt;
    }
    counter = n;
    step = static_cast<std::int32_t>(now[n] - prev_[n]);
  }
  if (counter != kNoCounter && passOverflow_) {
    giveUp();
    return std::nullopt;
  }
  const bool sameCounter = counter == counter_ && step == step_;
  prev_ = now;
  counter_ = counter;
  step_ = step;
  std::optional<Loop> loop;
  bool restart = false;
  if (stores_) {
    // Where the pass stored; all of SRAM unless every store is on the stack.
    std::uint32_t from = 0, to = sramSize_;
    std::uint32_t lo = 0, hi = 0;
    if (!passOverflow_ && storeWindow(now, lo, hi) && lo >= sramBase_ && hi <= sramBase_ + sramSize_) {
      from = lo - sramBase_;
      to = hi - sramBase_;
    }
    if (!haveSnapshot_) {
      // SRAM as this pass left it: if the next pass leaves it so again,
      // every later pass will too. Passes before this one were not
      // compared against it, so they count for nothing.
      snapshot_.assign(sram_ + from, sram_ + to);
      snapFrom_ = from;
      snapTo_ = to;
      haveSnapshot_ = true;
      restart = passes_ != 0;
    } else if (from != snapFrom_ || to != snapTo_ || std::memcmp(snapshot_.data(), sram_ + from, to - from) != 0) {
      giveUp();
      return std::nullopt;
    }
  }
  const std::uint64_t c = cycles - passCycles_;
  const std::uint64_t i = insns - passInsns_;
  if (restart) {
    passes_ = 0;
  } else {
    if (passes_ >= 1 && sameCounter && hash_ == prevHash_ && c == prevCycles_ && i == prevInsns_ && c > 0) {
      loop = Loop{c, i};
      if (counter != kNoCounter) {
        loop->counter = counter;
        loop->step = step;
        loop->blocks = &lastPass_;
        loop->regs = &prev_;
      }
    }
    prevHash_ = hash_;
    prevCycles_ = c;
    prevInsns_ = i;
    ++passes_;
  }
  lastPass_.swap(pass_);
  startPass(cycles, insns);
  stores_ = (flags & storeFlag) != 0;
  record(address, size);
  return loop;
}

}  // namespace bench
