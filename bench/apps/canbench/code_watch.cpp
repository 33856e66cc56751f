/*
 * Turns samples of a board's program counter into log lines naming the loaded image it runs. An
 * image's name is used only while flash still holds its exact bytes, so an overwritten program
 * gets a generic label instead. A line is logged only when the label changes.
 */
#include "code_watch.h"

#include <cstdio>
#include <cstring>

#include "chip/memory.h"

namespace canbench {

namespace {
constexpr std::uint32_t kApplicationStart = 0x1000;
}

CodeWatch::CodeWatch(bench::IsaFleetBoard& board, Log log) : board_(board), log_(std::move(log)) {}

void CodeWatch::loaded(const std::string& name, std::uint32_t address, std::vector<std::uint8_t> bytes) {
  regions_.push_back(Region{name, address, std::move(bytes)});
}

bool CodeWatch::intact(const Region& r) const {
  const bench::FlashMemory& flash = board_.chip().flash();
  return flash.contains(r.address, static_cast<std::uint32_t>(r.bytes.size())) &&
         std::memcmp(flash.at(r.address), r.bytes.data(), r.bytes.size()) == 0;
}

std::string CodeWatch::labelFor(std::uint32_t pc) const {
  const bool sram = pc >= bench::Sram::kBase && pc < bench::Sram::kBase + bench::Sram::kSize;
  if (pc >= bench::FlashMemory::kSize && !sram) {
    return current_;  // ROM routines and the like belong to their caller
  }
  // The first match in loading order wins. Testing pc >= r.address first keeps the unsigned
  // difference from wrapping.
  for (const Region& r : regions_) {
    // Code in SRAM is the boot loader's copy of itself.
    const bool inside = sram ? r.address == 0 : pc >= r.address && pc - r.address < r.bytes.size();
    if (inside && intact(r)) return r.name;
  }
  if (sram || pc < kApplicationStart) return "code below 0x1000";
  return "a new image at 0x1000";
}

// haltSeen_ limits a stop to one line; it is cleared once the processor runs again, so a later
// stop is logged anew.
void CodeWatch::sample() {
  if (const auto reason = board_.isa().halted()) {
    if (!haltSeen_) {
      haltSeen_ = true;
      log_("stops: " + *reason);
    }
    return;
  }
  haltSeen_ = false;
  const std::string label = labelFor(board_.isa().stats().pc);
  if (label != current_ && !label.empty()) {
    current_ = label;
    log_("enters " + label);
  }
}

}  // namespace canbench
