// The flash memory controller: erases 1 KB pages and programs words of the
// chip's flash through FMA/FMD/FMC, taking the time real NOR flash takes.
// A reset that cuts an operation short leaves flash as it was, or, with
// tearing on, as real flash is left: a random part of the operation done.
#ifndef BENCH_CHIP_FLASH_CTRL_H
#define BENCH_CHIP_FLASH_CTRL_H

#include <cstdint>
#include <optional>
#include <vector>

#include "memory.h"
#include "peripheral.h"
#include "timeline.h"

namespace bench {

// One erase or program the controller carried out, as a test sees it.
struct FlashOperation {
  enum class Kind { PageErase, WordProgram, MassErase };
  Kind kind;
  std::uint32_t address;  // page base for an erase, word address for a program
  std::uint32_t value;    // the word programmed (WordProgram only)
  Picos started;
  Picos finished;
  bool interrupted;  // a reset cut it short
  bool torn = false;  // ... and left part of its bits changed (tearing on)
};

class FlashController : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x400FD000;
  static constexpr unsigned kIrq = 29;  // flash and EEPROM control
  static constexpr std::uint32_t kKey = 0xA4420000;

  static constexpr Picos kPageEraseTime = picosFromMillis(10);
  static constexpr Picos kWordProgramTime = picosFromMicros(30);
  static constexpr Picos kMassEraseTime = picosFromMillis(16);

  // FSIZE and SSIZE of the 256 KB flash, 32 KB SRAM part.
  static constexpr std::uint32_t kFlashSizeCode = 0x7F;
  static constexpr std::uint32_t kSramSizeCode = 0x7F;

  FlashController(FlashMemory& flash, ChipContext& ctx);
  ~FlashController() override;

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;

  // Operations in the order they ended (completed or cut short by a reset).
  const std::vector<FlashOperation>& operations() const { return log_; }
  void clearOperations() { log_.clear(); }
  // The word programs among them, oldest first.
  std::vector<FlashOperation> wordPrograms() const;
  // Writes to FMC that started nothing: wrong key, or an address outside flash.
  std::uint32_t refusedCommands() const { return refused_; }
  bool busy() const { return pending_.has_value(); }
  // The erase or program under way, if any (`finished` is when it will end).
  std::optional<FlashOperation> inProgress() const {
    return pending_ ? std::optional<FlashOperation>(pending_->op) : std::nullopt;
  }

  // With a seed, a reset inside an erase or program changes a random subset
  // of the bits the operation would have changed: a page partly erased, a
  // word with only some of its bits cleared. Each cut draws the share of
  // bits done (0 to 1) and then each bit, from the seed and the number of
  // cuts so far, so a seed always gives the same flash. Without one (the
  // default) a cut operation changes nothing.
  void setTearing(std::optional<std::uint64_t> seed) {
    tearSeed_ = seed;
    tears_ = 0;
  }

  // A worn-out page: from now on every erase or program in the 1 KB page at
  // `page` ends without changing it and with its error bit set (erase
  // verify, program verify), as the chip reports a failed operation.
  void setFailingPage(std::optional<std::uint32_t> page) { failingPage_ = page; }

 private:
  struct Pending {
    FlashOperation op;
    std::uint32_t fmcBit;
    Timeline::EventId event;
  };

  void command(std::uint32_t value);
  void start(FlashOperation::Kind kind, std::uint32_t address, std::uint32_t fmcBit, Picos span);
  void finish();
  void refuse();
  void updateLine();
  void tear(const FlashOperation& op);

  FlashMemory& flash_;
  ChipContext& ctx_;

  std::uint32_t fma_ = 0;    // FMA: address of the next operation
  std::uint32_t fmd_ = 0;    // FMD: word to program
  std::uint32_t fcris_ = 0;  // FCRIS: raw status
  std::uint32_t fcim_ = 0;   // FCIM: interrupt mask
  bool line_ = false;

  std::optional<Pending> pending_;  // FMC's busy bit is set while this holds
  std::vector<FlashOperation> log_;
  std::uint32_t refused_ = 0;
  std::optional<std::uint32_t> failingPage_;
  std::optional<std::uint64_t> tearSeed_;
  std::uint64_t tears_ = 0;
};

}  // namespace bench

#endif  // BENCH_CHIP_FLASH_CTRL_H
