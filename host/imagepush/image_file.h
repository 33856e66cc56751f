// The application image that imagepush writes: a raw binary, placed at one
// flash address of a 256 KB part.
#ifndef IMAGEPUSH_IMAGE_FILE_H
#define IMAGEPUSH_IMAGE_FILE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace imagepush {

// The application area of a 256 KB part above its 4 KB boot loader.
constexpr std::uint32_t kMaxImageSize = 0x3F000;
// One past the last flash address of a 256 KB part.
constexpr std::uint32_t kFlashEnd = 0x40000;

// The file cannot be read at all.
class ImageUnreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file was read, but is no image the node can take at that address.
class ImageInvalid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the whole file; throws ImageUnreadable or ImageInvalid (empty, more
// than kMaxImageSize bytes, not a whole number of 32-bit words, or running
// past kFlashEnd when placed at `address`).
std::vector<std::uint8_t> LoadImage(const std::string& path, std::uint32_t address);

}  // namespace imagepush

#endif  // IMAGEPUSH_IMAGE_FILE_H
