/*
 * Builds application images in memory, loads them and boot loaders into flash, and binds their
 * addresses to host functions. An application image is checked, filled with repeatable words,
 * given its vector words and then stamped with its CRC. Binding keeps a copy of those bytes, which
 * is compared with flash each time the reset vector is entered, so host code runs only while flash
 * holds the matching image.
 */
#include "node_image.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "chip/memory.h"
#include "chip/peripheral.h"
#include "imagestamp/image_crc.h"

namespace bench {
namespace {

// Writes little-endian at a word index; at() throws std::out_of_range past the end.
void putWord(std::vector<std::uint8_t>& bytes, std::uint32_t index, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) {
    bytes.at(4 * index + i) = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// First address from 0x1000 where flash differs from the image, if any.
std::optional<std::uint32_t> firstDifference(const FlashMemory& flash,
                                             const std::vector<std::uint8_t>& bytes) {
  const std::uint8_t* stored = flash.at(AppImageLayout::kBase);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (stored[i] != bytes[i]) {
      return AppImageLayout::kBase + static_cast<std::uint32_t>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

void installBootLoader(Tm4c123& chip, const BootLoaderImage& image) {
  // Up to 1024 words fit, which fill flash exactly to the application base.
  if (image.words.empty() || image.words.size() * 4 > AppImageLayout::kBase) {
    throw std::invalid_argument("a boot loader image must end below 0x1000");
  }
  std::vector<std::uint8_t> bytes(image.words.size() * 4);
  for (std::size_t i = 0; i < image.words.size(); ++i) {
    putWord(bytes, static_cast<std::uint32_t>(i), image.words[i]);
  }
  chip.flash().load(0, bytes);
  for (const CodeEntry& e : image.entries) {
    chip.code().bindEntry(e.address, e.name, e.entry);
    // Code linked for the SRAM copy jumps to the higher addresses: an entry at 0x201 is also bound
    // at 0x20000201.
    chip.code().bindEntry(e.address + BootLoaderImage::kRunOffset, e.name + " (SRAM copy)", e.entry);
  }
}

AppImage::AppImage(AppImageLayout layout) : layout_(std::move(layout)) {
  const std::uint32_t size = layout_.size;
  if (size < 8 || size % 4 != 0 || size > FlashMemory::kSize - AppImageLayout::kBase) {
    throw std::invalid_argument("application image size must be a multiple of 4 from 8 to 0x3F000");
  }
  // Bit 0 only marks Thumb code, so the range check uses the address without it: the default
  // 0x1A41 gives 0x1A40, which lies between 0x1008 and 0x1C00.
  const std::uint32_t entry = layout_.resetVector & ~1u;
  if ((layout_.resetVector & 1u) == 0 || entry < AppImageLayout::kBase + 8 ||
      entry >= AppImageLayout::kBase + size) {
    throw std::invalid_argument("reset vector must be odd and point into the image");
  }
  const std::uint32_t words = size / 4;
  // The header takes four words (two markers, length, CRC) and may not overlap words 0 and 1. The
  // default index 155 needs at least 159 words; the default size has 768.
  if (layout_.crcHeaderWord && (*layout_.crcHeaderWord < 2 || *layout_.crcHeaderWord + 4 > words)) {
    throw std::invalid_argument("CRC header must lie inside the image, after the vector words");
  }

  bytes_.assign(size, 0);
  // The filler depends on the seed alone, so equal seeds and sizes repeat the same words.
  std::uint32_t state = layout_.seed * 0x9E3779B9u + 0x7F4A7C15u;
  for (std::uint32_t i = 2; i < words; ++i) {
    state ^= state << 13;  // xorshift32
    state ^= state >> 17;
    state ^= state << 5;
    putWord(bytes_, i, state);
  }
  putWord(bytes_, 0, layout_.stackPointer);
  putWord(bytes_, 1, layout_.resetVector);

  if (layout_.crcHeaderWord) {
    const std::uint32_t k = *layout_.crcHeaderWord;
    // The markers replace filler words, and stamping comes last, once the rest of the image is in
    // place.
    putWord(bytes_, k, imagestamp::kHeaderMarkerFirst);
    putWord(bytes_, k + 1, imagestamp::kHeaderMarkerSecond);
    // Length = size and the CRC, as the image build stamps a real image.
    imagestamp::StampImage(bytes_);
  }
}

std::uint32_t AppImage::word(std::uint32_t index) const {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(bytes_.at(4 * index + i)) << (8 * i);
  }
  return value;
}

// Does not stamp again, so the header keeps its old CRC; a binding made earlier still compares
// against the old bytes.
void AppImage::setWord(std::uint32_t index, std::uint32_t value) { putWord(bytes_, index, value); }

bool AppImage::inFlash(const FlashMemory& flash) const { return !firstDifference(flash, bytes_); }

void AppImage::bind(Tm4c123& chip) const {
  // The bound function owns this copy, so it stays valid after the AppImage is gone.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(bytes_);
  const std::string name = layout_.name;
  const std::function<void()> entry = layout_.entry;
  Tm4c123* target = &chip;
  chip.code().bindEntry(layout_.resetVector, name, [target, bytes, name, entry] {
    // Checked on entry rather than when binding, because flash may be rewritten in between.
    if (const auto at = firstDifference(target->flash(), *bytes)) {
      throwModelFault(name + " entered, but flash does not hold its image", *at);
    }
    entry();
  });
}

void AppImage::install(Tm4c123& chip) const {
  chip.flash().load(AppImageLayout::kBase, bytes_);
  bind(chip);
}

}  // namespace bench
