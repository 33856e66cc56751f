// Flash and SRAM of the TM4C123 as plain byte arrays.
#ifndef BENCH_CHIP_MEMORY_H
#define BENCH_CHIP_MEMORY_H

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

// Little-endian byte storage of a fixed size.
class MemoryBlock {
 public:
  MemoryBlock(std::uint32_t base, std::uint32_t size, std::uint8_t fill);

  std::uint32_t base() const { return base_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  bool contains(std::uint32_t address, std::uint32_t length = 1) const {
    return address >= base_ && length <= size() && address - base_ <= size() - length;
  }

  std::uint32_t read(std::uint32_t address, unsigned size) const;
  void write(std::uint32_t address, std::uint32_t value, unsigned size);
  std::uint32_t word(std::uint32_t address) const { return read(address, 4); }

  std::uint8_t* at(std::uint32_t address) { return &bytes_[address - base_]; }
  const std::uint8_t* at(std::uint32_t address) const { return &bytes_[address - base_]; }

  void fill(std::uint8_t value);

 private:
  std::uint32_t base_;
  std::vector<std::uint8_t> bytes_;
};

// 256 KB of NOR flash at 0: erased bytes read 0xFF, programming can only
// clear bits, erasure works on 1 KB pages. The processor only reads it; the
// flash controller erases and programs it; a test or the bench may load an
// image directly, as a debug probe would.
class FlashMemory : public MemoryBlock {
 public:
  static constexpr std::uint32_t kBase = 0x00000000;
  static constexpr std::uint32_t kSize = 256 * 1024;
  static constexpr std::uint32_t kPageSize = 1024;

  FlashMemory() : MemoryBlock(kBase, kSize, 0xFF) {}

  void erasePage(std::uint32_t address);               // the page holding address
  void programWord(std::uint32_t address, std::uint32_t value);  // ANDs into the word
  void load(std::uint32_t address, const std::vector<std::uint8_t>& image);  // erase + program
  void eraseAll();

  // Called after every change of flash contents with the first address and
  // the length changed (an instruction-level processor drops code it
  // translated from there). One observer; a new one replaces the last.
  using ChangeObserver = std::function<void(std::uint32_t address, std::uint32_t length)>;
  void onChange(ChangeObserver observer) { changed_ = std::move(observer); }

  // Counters a test can use to follow what the controller did.
  std::uint32_t pageErasures() const { return erasures_; }
  std::uint32_t wordPrograms() const { return programs_; }

 private:
  void notify(std::uint32_t address, std::uint32_t length) {
    if (changed_) {
      changed_(address, length);
    }
  }

  std::uint32_t erasures_ = 0;
  std::uint32_t programs_ = 0;
  ChangeObserver changed_;
};

// 32 KB of SRAM at 0x20000000.
class Sram : public MemoryBlock {
 public:
  static constexpr std::uint32_t kBase = 0x20000000;
  static constexpr std::uint32_t kSize = 32 * 1024;
  Sram() : MemoryBlock(kBase, kSize, 0x00) {}
};

}  // namespace bench

#endif  // BENCH_CHIP_MEMORY_H
