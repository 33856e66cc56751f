// The image CRC header and the node select code tag inside an application
// image, as the boot loader and hopper read them.
//
// CRC header: four words at a word index k from the image start, 0 <= k <=
// 256: 0xFF01FF02, 0xFF03FF04, the image length in bytes (0xFFFFFFFF: not
// filled in) and the standard CRC-32 of the image's first `length` bytes
// with the four bytes of the CRC word left out.
//
// Select code tag: 0xFF05FF06, 0xFF07FF08 and the code word (low byte the
// code, the upper 24 bits 0), starting at a word index 0 to 255.
#ifndef IMAGESTAMP_IMAGE_CRC_H
#define IMAGESTAMP_IMAGE_CRC_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace imagestamp {

constexpr std::uint32_t kHeaderMarkerFirst = 0xFF01FF02;
constexpr std::uint32_t kHeaderMarkerSecond = 0xFF03FF04;
constexpr std::uint32_t kLastHeaderWord = 256;
constexpr std::uint32_t kNotFilledIn = 0xFFFFFFFF;
// The longest image the boot loader accepts on a 256 KB part: the flash
// from the application start at 0x1000 to its end.
constexpr std::uint32_t kFlashBound = 0x3F000;

constexpr std::uint32_t kTagFirst = 0xFF05FF06;
constexpr std::uint32_t kTagSecond = 0xFF07FF08;
constexpr std::uint32_t kLastTagWord = 255;

// The running CRC-32 (reflected polynomial 0xEDB88320) over more bytes; the
// caller supplies the initial value and the final complement.
std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
// The standard CRC-32: initial value 0xFFFFFFFF, complemented at the end.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// The results of the boot loader's image check, by the same numbers.
enum class CrcResult {
  kGood = 0,         // header found, length in range, CRC matches
  kNoHeader = 1,     // no marker pair at word 0 to 256
  kNotFilledIn = 2,  // the length word is 0xFFFFFFFF
  kBadLength = 3,    // length beyond the flash bound or short of the header's end
  kBadCrc = 4,       // the stored CRC differs from the computed one
};

struct CrcCheck {
  CrcResult result = CrcResult::kNoHeader;
  std::uint32_t headerWord = 0;   // k, unless kNoHeader
  std::uint32_t length = 0;       // the stored length, unless kNoHeader
  std::uint32_t storedCrc = 0;    // unless kNoHeader
  std::uint32_t computedCrc = 0;  // for kGood and kBadCrc
};

// Checks the image as the boot loader checks it in flash, where the words
// beyond the image are erased (0xFFFFFFFF).
CrcCheck CheckImageCrc(const std::vector<std::uint8_t>& image,
                       std::uint32_t flashBound = kFlashBound);

// One line on the result: "CRC header at word 155 checks out (length 4096,
// CRC 0x1234ABCD)".
std::string Describe(const CrcCheck& check);

// An image that cannot be stamped as asked; what() says why.
class StampError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Stamp {
  std::uint32_t headerWord = 0;
  std::uint32_t length = 0;
  std::uint32_t crc = 0;
};

// Fills in the header: length = the image's size, and its CRC. Throws
// StampError when there is no header, or it does not fit the image, or the
// image is longer than the bound.
Stamp StampImage(std::vector<std::uint8_t>& image, std::uint32_t flashBound = kFlashBound);

// The word index of the tag's first word, or nothing.
std::optional<std::uint32_t> FindSelectCodeTag(const std::vector<std::uint8_t>& image);

// The code the tag holds, or nothing without a tag.
std::optional<std::uint8_t> SelectCode(const std::vector<std::uint8_t>& image);

// Writes the code word (the CRC must be stamped afresh after it). Throws
// StampError when the image has no tag.
void SetSelectCode(std::vector<std::uint8_t>& image, std::uint8_t code);

}  // namespace imagestamp

#endif  // IMAGESTAMP_IMAGE_CRC_H
