// The PC tools' image-file readers on arbitrary bytes. The first byte picks
// the file name (and so the format the extension promises); the rest is the
// file. Whatever the bytes, a reader either refuses them with Invalid or
// gives an image inside the limits: whole words, its pieces in order, none
// overlapping and each inside the image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagefile/image.h"

namespace {

[[noreturn]] void Broken(const char* what, const std::string& name) {
  std::fprintf(stderr, "invariant broken: %s (file %s)\n", what, name.c_str());
  std::abort();
}

void CheckImage(const imagefile::Image& image, const imagefile::Limits& limits, const std::string& name) {
  if (image.bytes.empty()) {
    Broken("an empty image was accepted", name);
  }
  if (image.address < limits.start || image.end() > limits.end || image.end() < image.address) {
    Broken("the image lies outside the limits", name);
  }
  if (image.address % 4 != 0 || image.bytes.size() % 4 != 0) {
    Broken("the image is not whole words", name);
  }
  std::uint64_t last = image.address;
  for (const imagefile::Piece& p : image.pieces) {
    if (p.address < last || static_cast<std::uint64_t>(p.address) + p.size > image.end()) {
      Broken("a piece overlaps another or lies outside the image", name);
    }
    last = static_cast<std::uint64_t>(p.address) + p.size;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[] = {"image.bin", "image.hex", "image.elf", "image", "image.ihex", "image.txt"};
  if (size == 0) {
    return 0;
  }
  const std::string name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  const std::vector<std::uint8_t> file(data + 1, data + size);
  // A narrower window now and then, so the limit checks meet addresses near both ends.
  imagefile::Limits limits;
  if (data[0] & 0x80) {
    limits.start = 0x2000;
    limits.end = 0x3000;
  }
  try {
    const imagefile::Image image = imagefile::ReadImage(file, name, limits.start, limits);
    CheckImage(image, limits, name);
  } catch (const imagefile::Invalid&) {
    // A refusal with a reason is the right answer to a broken file.
  }
  return 0;
}
