// Building a node on the bench: a boot loader stored from flash 0 with its
// code bound by address, and application images at 0x1000 whose reset
// vector leads to host code, so that an update really changes what runs.
#ifndef BENCH_RUNNER_NODE_IMAGE_H
#define BENCH_RUNNER_NODE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chip/tm4c123.h"

namespace bench {

// Host code reachable at a Thumb address.
struct CodeEntry {
  std::uint32_t address;
  std::string name;
  std::function<void()> entry;
};

// A boot loader stored from flash 0 and linked to run from its SRAM copy,
// 0x20000000 higher.
struct BootLoaderImage {
  static constexpr std::uint32_t kRunOffset = 0x20000000;

  std::vector<std::uint32_t> words;  // the stored image, vector table first
  std::vector<CodeEntry> entries;    // by stored address
};

// Writes the stored image at flash 0 (as a probe would, the rest of flash
// is left alone) and binds every entry at its stored and its run address.
void installBootLoader(Tm4c123& chip, const BootLoaderImage& image);

struct AppImageLayout {
  static constexpr std::uint32_t kBase = 0x1000;
  // Where application images keep their CRC header (word index); the boot
  // loader's updater commits no image without one that checks out.
  static constexpr std::uint32_t kHeaderWord = 155;

  std::string name;
  std::function<void()> entry;       // runs when the reset vector is entered
  std::uint32_t size = 0xC00;        // bytes, a multiple of 4
  std::uint32_t stackPointer = 0x20008000;
  std::uint32_t resetVector = 0x00001A41;  // odd, inside the image
  std::uint32_t seed = 1;            // varies the words that stand for code
  std::optional<std::uint32_t> crcHeaderWord = kHeaderWord;  // word index of the CRC header
};

// An application image for flash 0x1000: word 0 the stack pointer, word 1
// the reset vector, a CRC header (markers, length = size, CRC; left out only
// when the layout says so), and words that stand for the code.
class AppImage {
 public:
  // Throws std::invalid_argument when the description does not make an image.
  explicit AppImage(AppImageLayout layout);

  const AppImageLayout& layout() const { return layout_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  std::uint32_t word(std::uint32_t index) const;
  // Changes a word after the header was filled in (a wrong CRC word, say).
  void setWord(std::uint32_t index, std::uint32_t value);

  // Binds the reset vector. Entering it first checks that flash from 0x1000
  // holds exactly this image, as code that is only partly there would not
  // run; a mismatch is a ModelFault naming the first differing address.
  void bind(Tm4c123& chip) const;
  // Loads the image at 0x1000 as a probe would, and binds it.
  void install(Tm4c123& chip) const;
  // Whether flash from 0x1000 holds this image byte for byte.
  bool inFlash(const FlashMemory& flash) const;

 private:
  AppImageLayout layout_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace bench

#endif  // BENCH_RUNNER_NODE_IMAGE_H
