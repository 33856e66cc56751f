// The application image that imagepush sends, read from a raw binary, Intel
// HEX or ELF file and checked the way the node will check it: refused when
// the boot loader could never start it or would not commit it, stamped in
// memory when its CRC header is there but not filled in, and sent with a
// warning when it has no CRC header, which the node then cannot verify.
#ifndef IMAGEPUSH_IMAGE_FILE_H
#define IMAGEPUSH_IMAGE_FILE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "imagefile/image.h"

namespace imagepush {

// The file cannot be read at all.
class ImageUnreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file was read, but is no image the node can take and start.
class ImageInvalid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An address was given for a file that carries its own.
class AddressNotForFormat : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LoadedImage {
  imagefile::Image image;
  std::string crcNote;  // what the CRC header check found, or that it was stamped here
  std::string warning;  // for standard error: what the node cannot check; empty if nothing
};

// Reads and checks the image; a raw binary is placed at `binaryAddress`.
// `addressGiven`: the address came from the command line, which only a raw
// binary takes. Throws ImageUnreadable, ImageInvalid or AddressNotForFormat.
LoadedImage LoadImage(const std::string& path, std::uint32_t binaryAddress, bool addressGiven);

}  // namespace imagepush

#endif  // IMAGEPUSH_IMAGE_FILE_H
