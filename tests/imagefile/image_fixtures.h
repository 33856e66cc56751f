// Small image files for the tests of the image readers, the stamping tool
// and imagepush, made here byte by byte from the published formats (and
// checked against the arm toolchain's own output where it is installed).
#ifndef TESTS_IMAGEFILE_IMAGE_FIXTURES_H
#define TESTS_IMAGEFILE_IMAGE_FIXTURES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace image_fixtures {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kStackTop = 0x20008000;

struct AppOptions {
  std::optional<std::uint32_t> headerWord = 2;  // the CRC header's word index; none: no header
  bool stamped = true;                          // length and CRC filled in
  std::optional<std::uint32_t> tagWord;         // the select code tag's word index
  std::uint8_t selectCode = 2;
  std::uint32_t seed = 1;
};

// An application image for 0x1000 of `size` bytes (a multiple of 4, at
// least 24): stack pointer kStackTop, reset vector 0x1041, pseudo-random
// bytes elsewhere, the header and tag where asked.
Bytes AppImage(std::size_t size, const AppOptions& options = {});

std::uint32_t WordOf(const Bytes& bytes, std::size_t index);
void SetWord(Bytes& bytes, std::size_t index, std::uint32_t value);

// The running standard CRC-32 over bytes [from, to), erased flash (0xFF)
// beyond the end, by zlib: an outside reference for the code under test.
// The caller complements the result.
std::uint32_t ReferenceCrc32(const Bytes& bytes, std::size_t from, std::size_t to,
                             std::uint32_t crc = 0xFFFFFFFF);

// The boot loader's image check on an image in erased flash: 0 good,
// 1 no header, 2 not filled in, 3 bad length, 4 bad CRC.
int ReferenceCheck(const Bytes& image, std::uint32_t flashBound = 0x3F000);

// Stamps the header at `headerWord` by the reference CRC.
void ReferenceStamp(Bytes& image, std::uint32_t headerWord);

// One Intel HEX record, line end included; `checksumDelta` spoils it.
std::string HexRecord(std::uint8_t type, std::uint16_t offset, const Bytes& data,
                      int checksumDelta = 0);
// A whole file: extended linear address records where the upper half of
// the address changes, data records of `perRecord` bytes, end of file.
std::string HexFile(std::uint32_t address, const Bytes& data, std::size_t perRecord = 16);
Bytes TextBytes(const std::string& text);

// An ELF32 file of PT_LOAD segments.
struct ElfSegment {
  std::uint32_t physical = 0;
  std::uint32_t virtualAddress = 0;  // 0: the physical address
  Bytes data;                        // the file bytes
  std::uint32_t memoryOnly = 0;      // bytes beyond the file bytes (.bss)
};
struct ElfOptions {
  std::uint8_t elfClass = 1;     // 1: 32-bit
  std::uint8_t byteOrder = 1;    // 1: little-endian
  std::uint16_t type = 2;        // executable
  std::uint16_t machine = 40;    // ARM
  std::size_t cutTo = 0;         // when not 0, the file ends after this many bytes
};
Bytes ElfFile(const std::vector<ElfSegment>& segments, const ElfOptions& options = {});

}  // namespace image_fixtures

#endif  // TESTS_IMAGEFILE_IMAGE_FIXTURES_H
