// The ROM API table at 0x01000010 as the processor reads it: word n holds
// the address of sub-table n, word k of a sub-table the code address of one
// driver operation. The code addresses are bound in the chip's CodeMap to
// the same driver operations the firmware links, so a ROM_ call runs the
// driver on the registers. The serial boot loader entry halts the board.
#ifndef BENCH_CHIP_ROM_TABLE_H
#define BENCH_CHIP_ROM_TABLE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "code_map.h"
#include "peripheral.h"
#include "timeline.h"

namespace bench {

class RomTable : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x01000000;
  static constexpr std::uint32_t kSize = 0x10000;
  static constexpr std::uint32_t kApiTable = 0x01000010;
  static constexpr unsigned kTables = 40;
  static constexpr unsigned kSlotsPerTable = 64;

  static constexpr unsigned kUartTable = 1, kGpioTable = 4, kSysCtlTable = 13, kInterruptTable = 14;
  static constexpr unsigned kUpdateUartSlot = 21;

  static constexpr const char* kSerialLoaderReason = "ROM serial boot loader (UART) entered";

  // With a timeline, the entry into the serial boot loader is timestamped.
  explicit RomTable(CodeMap& code, const Timeline* timeline = nullptr);

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  // ROM does not change at reset; neither does the record of the loader entry.
  void reset() override {}

  static constexpr std::uint32_t subTableAddress(unsigned table) { return kBase + 0x400 + table * 0x100; }
  static constexpr std::uint32_t slotCodeAddress(unsigned table, unsigned slot) {
    return (kBase + 0x4000 + (table * kSlotsPerTable + slot) * 4) | 1u;
  }

  // Test-facing: whether (and when) the program entered the ROM's serial
  // boot loader through ROM_UpdateUART.
  bool serialUpdateEntered() const { return serialUpdateEntered_; }
  // For a processor that reaches the loader's code address itself: records
  // the entry as ROM_UpdateUART's slot does, without stopping anything.
  void recordSerialLoaderEntry() {
    serialUpdateEntered_ = true;
    if (timeline_ != nullptr) serialUpdateTime_ = timeline_->now();
  }
  std::optional<Picos> serialUpdateTime() const { return serialUpdateTime_; }

 private:
  void bindSlot(unsigned table, unsigned slot, const char* name, void* function);
  void enterSerialLoader();

  CodeMap& code_;
  const Timeline* timeline_;
  std::vector<std::uint32_t> words_;  // the ROM's words from kBase
  bool serialUpdateEntered_ = false;
  std::optional<Picos> serialUpdateTime_;
};

}  // namespace bench

#endif  // BENCH_CHIP_ROM_TABLE_H
