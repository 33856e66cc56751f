// An application image as read from a file: one contiguous run of flash
// bytes, whatever format the file had. The readers know the published
// formats themselves (raw binary, Intel HEX, ELF32 little-endian ARM) and
// need nothing beyond the standard library, so the stamping tool builds
// with one compiler command.
#ifndef IMAGEFILE_IMAGE_H
#define IMAGEFILE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace imagefile {

// Flash of a 256 KB part: the boot loader below kApplicationStart, the
// application area from there to kFlashEnd.
constexpr std::uint32_t kApplicationStart = 0x1000;
constexpr std::uint32_t kFlashEnd = 0x40000;

enum class Format { kBinary, kIntelHex, kElf };

// "raw binary", "Intel HEX", "ELF".
const char* FormatName(Format format);

// One run of bytes as the file holds it: an ELF segment's file bytes, a HEX
// data record, or the whole of a raw binary.
struct Piece {
  std::uint32_t address = 0;   // flash address of its first byte
  std::uint32_t size = 0;      // bytes
  std::size_t fileOffset = 0;  // ELF, binary: offset of the first byte; HEX: of the record's ':'
  std::size_t line = 0;        // HEX: line number of the record (from 1); else 0
};

struct Image {
  Format format = Format::kBinary;
  std::uint32_t address = 0;        // flash address of bytes[0]
  std::vector<std::uint8_t> bytes;  // gaps between pieces and the end up to a whole word: 0xFF
  std::vector<Piece> pieces;        // by address, none overlapping

  std::uint32_t end() const { return address + static_cast<std::uint32_t>(bytes.size()); }
};

// The file cannot be read at all.
class Unreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file was read but holds no image that can be sent; what() names the
// file and, where it helps, the offset or line of the problem.
class Invalid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where an image may lie: bytes from `start` up to below `end`.
struct Limits {
  std::uint32_t start = kApplicationStart;
  std::uint32_t end = kFlashEnd;
};

// The format of the bytes, told from their content (ELF magic, a HEX
// record); a name whose extension promises another format is refused, and
// so are text files that are none of them. `name` is used in messages.
Format DetectFormat(const std::vector<std::uint8_t>& bytes, const std::string& name);

// Reads an image from bytes in memory. A raw binary is placed at
// `binaryAddress`; HEX and ELF files carry their addresses. The last word of
// any of them is padded with 0xFF, as the boot loader writes it. Throws
// Invalid.
Image ReadImage(const std::vector<std::uint8_t>& bytes, const std::string& name,
                std::uint32_t binaryAddress, const Limits& limits = {});

// Reads the whole file at `path` and then as ReadImage. Throws Unreadable
// (with the system's reason) or Invalid.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
Image ReadImageFile(const std::string& path, std::uint32_t binaryAddress,
                    const Limits& limits = {});

// Why the boot loader would not start this image, or "" when it would: it
// starts only an image at kApplicationStart whose first word is a stack
// pointer in SRAM (0x20000000-0x200FFFFF) and whose second is an odd
// (Thumb) reset vector below 0x00100000, neither erased.
std::string StartProblem(const Image& image);

// "0x0001F000".
std::string Hex32(std::uint32_t value);

}  // namespace imagefile

#endif  // IMAGEFILE_IMAGE_H
