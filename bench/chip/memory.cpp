/*
 * Holds flash and SRAM contents as bytes and assembles words from them in little-endian order; the
 * page erase, word program, image load and full erase call notify only once the new bytes are in
 * place.
 */
#include "memory.h"

#include <algorithm>
#include <stdexcept>

namespace bench {

MemoryBlock::MemoryBlock(std::uint32_t base, std::uint32_t size, std::uint8_t fill)
    : base_(base), bytes_(size, fill) {}

// The address is not checked here, so the caller must know that all size bytes lie inside the
// block.
std::uint32_t MemoryBlock::read(std::uint32_t address, unsigned size) const {
  const std::uint8_t* p = at(address);
  std::uint32_t value = 0;
  for (unsigned i = 0; i < size; ++i) {
    value |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  }
  return value;
}

void MemoryBlock::write(std::uint32_t address, std::uint32_t value, unsigned size) {
  std::uint8_t* p = at(address);
  for (unsigned i = 0; i < size; ++i) {
    p[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void MemoryBlock::fill(std::uint8_t value) { std::fill(bytes_.begin(), bytes_.end(), value); }

void FlashMemory::erasePage(std::uint32_t address) {
  // Clearing the low ten bits gives the page start: 0x1234 becomes 0x1000.
  const std::uint32_t page = address & ~(kPageSize - 1);
  std::fill(at(page), at(page) + kPageSize, 0xFF);
  ++erasures_;
  notify(page, kPageSize);
}

void FlashMemory::programWord(std::uint32_t address, std::uint32_t value) {
  const std::uint32_t aligned = address & ~3u;
  // Bits can only go from 1 to 0: 0x12345678 programmed over 0xFFFF00FF leaves 0x12340078.
  write(aligned, word(aligned) & value, 4);
  ++programs_;
  notify(aligned, 4);
}

void FlashMemory::load(std::uint32_t address, const std::vector<std::uint8_t>& image) {
  if (!contains(address, static_cast<std::uint32_t>(image.size()))) {
    throw std::out_of_range("flash image does not fit");
  }
  std::copy(image.begin(), image.end(), at(address));
  notify(address, static_cast<std::uint32_t>(image.size()));
}

void FlashMemory::eraseAll() {
  fill(0xFF);
  notify(kBase, kSize);
}

}  // namespace bench
