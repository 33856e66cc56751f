// Stamping an image file in place, in its own format: a raw binary is
// rewritten, an ELF file has the bytes inside its loadable segment patched,
// an Intel HEX file has the records that hold them rewritten with fresh
// checksums. Everything else in the file stays as it was.
#ifndef IMAGESTAMP_STAMP_FILE_H
#define IMAGESTAMP_STAMP_FILE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../imagefile/image.h"
#include "image_crc.h"

namespace imagestamp {

// The file could not be written back; what() holds the system's reason.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StampOutcome {
  imagefile::Format format = imagefile::Format::kBinary;
  Stamp stamp;
  std::optional<std::uint8_t> selectCode;  // as set
  bool changed = false;                    // false: the file was stamped so already
  // The header as the file held it, when it was filled in but wrong: the
  // file changed after it was stamped, or was damaged.
  std::optional<CrcCheck> replaced;
};

// Reads the file (a raw binary counts as placed at 0x1000), sets the select
// code when one is given, stamps the CRC header and writes the file back
// when anything changed. Throws imagefile::Unreadable, imagefile::Invalid,
// StampError or FileError; the file is unchanged then.
StampOutcome StampFile(const std::string& path, std::optional<std::uint8_t> selectCode = {});

// The file's bytes with image bytes changed to `stamped` (the image as read
// from `file`, with some bytes changed), in the file's own format. Throws
// StampError when a changed byte is in no piece the file holds.
std::vector<std::uint8_t> PatchedFile(const std::vector<std::uint8_t>& file,
                                      const imagefile::Image& image,
                                      const std::vector<std::uint8_t>& stamped);

}  // namespace imagestamp

#endif  // IMAGESTAMP_STAMP_FILE_H
