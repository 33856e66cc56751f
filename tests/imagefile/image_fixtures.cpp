/*
 * Builds small firmware images in memory, as raw bytes, Intel HEX text or ELF32 files, and stamps
 * or checks raw ones with a CRC computed by zlib. AppImage fills a buffer, then writes the vector
 * words, header and tag over it, and stamps last because the CRC covers them all. ReferenceStamp
 * and ReferenceCheck run ReferenceCrc32 over the same two ranges around the CRC word, so they
 * agree on what is covered. HexFile and ElfFile wrap given bytes and addresses in a container
 * instead. No state is kept between calls.
 */
#include "image_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <zlib.h>

namespace image_fixtures {
namespace {

// The two markers stand in consecutive words k and k + 1; the length follows in word k + 2 and the
// CRC in word k + 3.
constexpr std::uint32_t kMarkerFirst = 0xFF01FF02;
constexpr std::uint32_t kMarkerSecond = 0xFF03FF04;

// Stores the low byte first. The vector must already reach at + 1, since indexing does not grow
// it.
void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  Put16(bytes, at, static_cast<std::uint16_t>(value));
  Put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace

// A word that is not wholly inside the bytes reads as erased flash: with 6 bytes, word 1 would
// need 8 and gives 0xFFFFFFFF.
std::uint32_t WordOf(const Bytes& bytes, std::size_t index) {
  if (4 * index + 4 > bytes.size()) return 0xFFFFFFFF;
  const std::size_t at = 4 * index;
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void SetWord(Bytes& bytes, std::size_t index, std::uint32_t value) { Put32(bytes, 4 * index, value); }

// Takes and returns the running value, so a second call can continue where the first stopped, even
// across a skipped range. The default 0xFFFFFFFF complements to 0, which is zlib's own starting
// value.
std::uint32_t ReferenceCrc32(const Bytes& bytes, std::size_t from, std::size_t to,
                             std::uint32_t crc) {
  // zlib's value is the complement of the running one.
  uLong value = ~crc & 0xFFFFFFFFu;
  const std::size_t inside = std::min(to, bytes.size());
  if (from < inside) value = crc32(value, bytes.data() + from, static_cast<uInt>(inside - from));
  const Bytef erased = 0xFF;
  // Starts at the later of from and the end of the bytes, so a range lying wholly beyond the end
  // is still all 0xFF.
  for (std::size_t at = std::max(from, inside); at < to; ++at) value = crc32(value, &erased, 1);
  return ~static_cast<std::uint32_t>(value);
}

// The first marker pair found in words 0 to 256 decides the result; a later pair is not looked at,
// even when the first one's length or CRC is bad.
int ReferenceCheck(const Bytes& image, std::uint32_t flashBound) {
  for (std::uint32_t k = 0; k <= 256; ++k) {
    if (WordOf(image, k) != kMarkerFirst || WordOf(image, k + 1) != kMarkerSecond) continue;
    const std::uint32_t length = WordOf(image, k + 2);
    if (length == 0xFFFFFFFF) return 2;
    // The image must at least hold its own header: for k = 2 the header ends at 4 * 2 + 16 = 24
    // bytes.
    if (length > flashBound || length < 4 * k + 16) return 3;
    // The CRC skips only its own word. For k = 2 it runs over bytes 0 to 19, then from 24 up to
    // the length.
    std::uint32_t crc = ReferenceCrc32(image, 0, 4 * k + 12);
    crc = ReferenceCrc32(image, 4 * k + 16, length, crc) ^ 0xFFFFFFFF;
    return crc == WordOf(image, k + 3) ? 0 : 4;
  }
  return 1;
}

void ReferenceStamp(Bytes& image, std::uint32_t headerWord) {
  // The length goes in before the CRC is computed, because its word lies in the first covered
  // range.
  SetWord(image, headerWord + 2, static_cast<std::uint32_t>(image.size()));
  std::uint32_t crc = ReferenceCrc32(image, 0, 4 * headerWord + 12);
  crc = ReferenceCrc32(image, 4 * headerWord + 16, image.size(), crc) ^ 0xFFFFFFFF;
  SetWord(image, headerWord + 3, crc);
}

Bytes AppImage(std::size_t size, const AppOptions& options) {
  if (size % 4 != 0 || size < 24) throw std::invalid_argument("AppImage: whole words, 24 bytes up");
  Bytes image(size);
  // The xor-and-shift steps below would stay at zero for ever from a zero state; the + 1 lets seed
  // 0 start from 1. The same seed and size give the same bytes.
  std::uint32_t state = 0x2545F491u * options.seed + 1;
  for (std::uint8_t& b : image) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state);
  }
  SetWord(image, 0, kStackTop);
  SetWord(image, 1, 0x00001041);
  if (options.headerWord) {
    const std::uint32_t k = *options.headerWord;
    SetWord(image, k, kMarkerFirst);
    SetWord(image, k + 1, kMarkerSecond);
    // Length and CRC start out erased, which is what an unstamped image keeps and ReferenceCheck
    // reports as 2.
    SetWord(image, k + 2, 0xFFFFFFFF);
    SetWord(image, k + 3, 0xFFFFFFFF);
  }
  if (options.tagWord) {
    SetWord(image, *options.tagWord, 0xFF05FF06);
    SetWord(image, *options.tagWord + 1, 0xFF07FF08);
    SetWord(image, *options.tagWord + 2, options.selectCode);
  }
  if (options.headerWord && options.stamped) ReferenceStamp(image, *options.headerWord);
  return image;
}

std::string HexRecord(std::uint8_t type, std::uint16_t offset, const Bytes& data,
                      int checksumDelta) {
  Bytes record{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
               static_cast<std::uint8_t>(offset), type};
  record.insert(record.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::uint8_t b : record) sum += b;
  // The checksum brings the sum of all record bytes to 0 modulo 256. The end record 00 00 00 01
  // sums to 1, so it gets FF; a checksumDelta of 1 would make that 00.
  record.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF) + checksumDelta));
  std::string text = ":";
  for (std::uint8_t b : record) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X", b);
    text += cell;
  }
  return text + "\n";
}

// perRecord must be 1 to 255: zero would never advance, and the count field is one byte. Forty
// bytes at 0x1000 give data records of 16, 16 and 8 bytes. An address below 64 KB gets no type 04
// record, since upper starts at 0.
std::string HexFile(std::uint32_t address, const Bytes& data, std::size_t perRecord) {
  std::string text;
  std::uint32_t upper = 0;
  for (std::size_t at = 0; at < data.size();) {
    const std::uint32_t here = address + static_cast<std::uint32_t>(at);
    if ((here >> 16) != upper) {
      upper = here >> 16;
      text += HexRecord(0x04, 0, {static_cast<std::uint8_t>(upper >> 8),
                                  static_cast<std::uint8_t>(upper)});
    }
    // A record never crosses a 64 KB boundary here.
    std::size_t count = std::min(perRecord, data.size() - at);
    count = std::min<std::size_t>(count, 0x10000 - (here & 0xFFFF));
    text += HexRecord(0x00, static_cast<std::uint16_t>(here),
                      Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                            data.begin() + static_cast<std::ptrdiff_t>(at + count)));
    at += count;
  }
  return text + HexRecord(0x01, 0, {});
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes ElfFile(const std::vector<ElfSegment>& segments, const ElfOptions& options) {
  const std::size_t headerSize = 52;
  const std::size_t entrySize = 32;
  Bytes file(headerSize + entrySize * segments.size());
  file[0] = 0x7F;
  file[1] = 'E';
  file[2] = 'L';
  file[3] = 'F';
  file[4] = options.elfClass;
  file[5] = options.byteOrder;
  file[6] = 1;  // version
  Put16(file, 16, options.type);
  Put16(file, 18, options.machine);
  Put32(file, 20, 1);
  Put32(file, 24, segments.empty() ? 0 : segments.front().physical);
  Put32(file, 28, headerSize);
  Put16(file, 40, headerSize);
  Put16(file, 42, entrySize);
  Put16(file, 44, static_cast<std::uint16_t>(segments.size()));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const ElfSegment& s = segments[i];
    // Each segment's bytes at a 16-byte aligned offset, after a few bytes
    // that belong to no segment.
    file.resize((file.size() + 8 + 15) / 16 * 16, 0xEE);
    const std::size_t at = headerSize + entrySize * i;
    Put32(file, at, 1);  // PT_LOAD
    // The file size is the segment's offset here only because its bytes are appended after the
    // entry is written. With one segment the headers end at 84, and (84 + 8 + 15) / 16 * 16 puts
    // the data at 96.
    Put32(file, at + 4, static_cast<std::uint32_t>(file.size()));
    Put32(file, at + 8, s.virtualAddress != 0 ? s.virtualAddress : s.physical);
    Put32(file, at + 12, s.physical);
    Put32(file, at + 16, static_cast<std::uint32_t>(s.data.size()));
    Put32(file, at + 20, static_cast<std::uint32_t>(s.data.size() + s.memoryOnly));
    Put32(file, at + 24, 5);
    Put32(file, at + 28, 4);
    file.insert(file.end(), s.data.begin(), s.data.end());
  }
  // Cutting comes last, so the headers still describe the whole file and promise bytes that are
  // gone.
  if (options.cutTo != 0) file.resize(options.cutTo);
  return file;
}

}  // namespace image_fixtures
