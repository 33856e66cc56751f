#include "idle_watch.h"

#include <algorithm>
#include <cstring>

namespace bench {

IdleWatch::IdleWatch(const std::uint8_t* sram, std::uint32_t sramSize, ReadState read, void* context)
    : sram_(sram), sramSize_(sramSize), read_(read), context_(context) {}

void IdleWatch::reset() {
  armed_ = false;
  quiet_ = 0;
  head_ = kNoHead;
  recent_.fill(Seen{0, 0});
}

void IdleWatch::arm() {
  armed_ = true;
  head_ = kNoHead;
  quiet_ = 0;
}

void IdleWatch::giveUp() {
  armed_ = false;
  head_ = kNoHead;
  quiet_ = 0;
  backoff_ = std::min(backoff_ * 2, kMaxBackoff);
  readsUntilArm_ = backoff_;
}

void IdleWatch::noteRead(std::uint32_t address, std::uint32_t value, unsigned size, bool sideEffects) {
  quiet_ = 0;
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
  quiet_ = 0;
  armed_ = false;
  head_ = kNoHead;
  recent_.fill(Seen{0, 0});
}

void IdleWatch::startPass(std::uint64_t cycles, std::uint64_t insns) {
  passCycles_ = cycles;
  passInsns_ = insns;
  blocks_ = 0;
  stores_ = false;
  hash_ = kSeed;
}

std::optional<IdleWatch::Loop> IdleWatch::atBlock(std::uint32_t address, std::uint16_t flags,
                                                  std::uint16_t rejectFlags, std::uint16_t storeFlag,
                                                  std::uint64_t cycles, std::uint64_t insns) {
  if (flags & rejectFlags) {
    giveUp();
    return std::nullopt;
  }
  if (head_ == kNoHead) {
    head_ = address;
    read_(context_, first_);
    passes_ = 0;
    haveSnapshot_ = false;
    startPass(cycles, insns);
    stores_ = (flags & storeFlag) != 0;
    return std::nullopt;
  }
  if (address != head_) {
    if (++blocks_ > kMaxBlocks) {
      giveUp();
    } else if (flags & storeFlag) {
      stores_ = true;
    }
    return std::nullopt;
  }
  // One pass is complete.
  State now;
  read_(context_, now);
  if (now != first_) {
    giveUp();
    return std::nullopt;
  }
  std::optional<Loop> loop;
  bool restart = false;
  if (stores_) {
    if (!haveSnapshot_) {
      snapshot_.assign(sram_, sram_ + sramSize_);
      haveSnapshot_ = true;
      restart = true;
    } else if (std::memcmp(snapshot_.data(), sram_, sramSize_) != 0) {
      giveUp();
      return std::nullopt;
    }
  }
  const std::uint64_t c = cycles - passCycles_;
  const std::uint64_t i = insns - passInsns_;
  if (restart) {
    passes_ = 0;
  } else {
    if (passes_ >= 1 && hash_ == prevHash_ && c == prevCycles_ && i == prevInsns_ && c > 0) {
      loop = Loop{c, i};
    }
    prevHash_ = hash_;
    prevCycles_ = c;
    prevInsns_ = i;
    ++passes_;
  }
  startPass(cycles, insns);
  stores_ = (flags & storeFlag) != 0;
  return loop;
}

}  // namespace bench
