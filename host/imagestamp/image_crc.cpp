/*
 * Finds two marked structures in an application image, the CRC header and the select code tag, and
 * reads, checks or fills them in. Both are located by the same search for a pair of marker words,
 * and all words are read and written low byte first. Checking treats the image as flash contents
 * with erased bytes after its end, while stamping works on the real bytes alone and changes the
 * caller's vector. The code word lies in the range the CRC covers, so a select code has to be set
 * before the image is stamped.
 */
#include "image_crc.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace imagestamp {
namespace {

constexpr std::uint32_t kErased = 0xFFFFFFFF;

// Each entry is the CRC step for one byte value, worked out bit by bit. For i = 128 seven shifts
// bring the set bit down to bit 0, and the eighth drops it and applies the polynomial, so
// table[128] is 0xEDB88320.
std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    table[i] = r;
  }
  return table;
}

const std::array<std::uint32_t, 256>& Table() {
  // Built on the first call and shared by later ones; the language makes this initialisation
  // happen once even with several threads.
  static const std::array<std::uint32_t, 256> table = MakeTable();
  return table;
}

// Words as flash holds them: beyond the image, erased.
std::uint32_t WordAt(const std::vector<std::uint8_t>& image, std::uint64_t index) {
  const std::uint64_t at = index * 4;
  if (at + 4 > image.size()) return kErased;
  // Low byte first: the bytes 02 FF 01 FF read as 0xFF01FF02.
  return static_cast<std::uint32_t>(image[at]) | static_cast<std::uint32_t>(image[at + 1]) << 8 |
         static_cast<std::uint32_t>(image[at + 2]) << 16 |
         static_cast<std::uint32_t>(image[at + 3]) << 24;
}

void PutWord(std::vector<std::uint8_t>& image, std::uint32_t index, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) {
    // The same byte order as WordAt. at() throws std::out_of_range for a word outside the image,
    // so the vector never grows here.
    image.at(4 * static_cast<std::size_t>(index) + i) = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// The CRC over image bytes [from, to), erased bytes beyond the image.
std::uint32_t CrcOver(std::uint32_t crc, const std::vector<std::uint8_t>& image,
                      std::uint32_t from, std::uint32_t to) {
  // An empty range leaves the CRC as it is; this happens when the stored length ends exactly at
  // the header.
  if (from >= to) return crc;
  const std::uint32_t inside = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(to, image.size()));
  if (from < inside) crc = Crc32Update(crc, image.data() + from, inside - from);
  const std::uint8_t erased = 0xFF;
  // Starts at `from` when the whole range lies beyond the image. For 100 image bytes and the range
  // 80 to 120, 20 real bytes are followed by 20 of 0xFF.
  for (std::uint32_t at = std::max(from, inside); at < to; ++at) crc = Crc32Update(crc, &erased, 1);
  return crc;
}

std::optional<std::uint32_t> FindPair(const std::vector<std::uint8_t>& image, std::uint32_t first,
                                      std::uint32_t second, std::uint32_t lastIndex) {
  // lastIndex itself is tried too, and the lowest matching index wins. Near the end of a short
  // image WordAt yields the erased value, which matches no marker, so no size check is needed.
  for (std::uint32_t k = 0; k <= lastIndex; ++k) {
    if (WordAt(image, k) == first && WordAt(image, k + 1) == second) return k;
  }
  return std::nullopt;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  const std::array<std::uint32_t, 256>& table = Table();
  // The low byte of the running value picks the entry and the rest moves down by eight bits, so
  // data may be fed in pieces of any size with the same result.
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  return Crc32Update(0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu;
}

CrcCheck CheckImageCrc(const std::vector<std::uint8_t>& image, std::uint32_t flashBound) {
  CrcCheck check;
  const std::optional<std::uint32_t> k =
      FindPair(image, kHeaderMarkerFirst, kHeaderMarkerSecond, kLastHeaderWord);
  // The result is still kNoHeader, its default, and the other fields are 0.
  if (!k) return check;
  check.headerWord = *k;
  check.length = WordAt(image, *k + 2);
  check.storedCrc = WordAt(image, *k + 3);
  if (check.length == kNotFilledIn) {
    check.result = CrcResult::kNotFilledIn;
    return check;
  }
  // The first byte after the four header words: for word 155 it is 4 * 155 + 16 = 636, with the
  // CRC word at bytes 632 to 635.
  const std::uint32_t headerEnd = 4 * *k + 16;
  // The lower limit keeps the header inside the checked length, and the upper one bounds the byte
  // loop in CrcOver before it runs on a length read from the image.
  if (check.length > flashBound || check.length < headerEnd) {
    check.result = CrcResult::kBadLength;
    return check;
  }
  // Two runs joined through the running value skip the CRC word, which cannot cover itself.
  std::uint32_t crc = CrcOver(0xFFFFFFFFu, image, 0, headerEnd - 4);
  crc = CrcOver(crc, image, headerEnd, check.length);
  check.computedCrc = crc ^ 0xFFFFFFFFu;
  check.result = check.computedCrc == check.storedCrc ? CrcResult::kGood : CrcResult::kBadCrc;
  return check;
}

std::string Describe(const CrcCheck& check) {
  const std::string at = "CRC header at word " + std::to_string(check.headerWord);
  switch (check.result) {
    case CrcResult::kGood:
      return at + " checks out (length " + std::to_string(check.length) + ", CRC " +
             Hex(check.storedCrc) + ")";
    case CrcResult::kNoHeader:
      return "no image CRC header (markers 0xFF01FF02 0xFF03FF04 at word 0 to 256)";
    case CrcResult::kNotFilledIn:
      return at + " is not filled in (length 0xFFFFFFFF)";
    case CrcResult::kBadLength:
      return at + " holds length " + std::to_string(check.length) + " (" + Hex(check.length) +
             "), outside " + std::to_string(4 * check.headerWord + 16) + " to " +
             std::to_string(kFlashBound);
    case CrcResult::kBadCrc:
      return at + " holds CRC " + Hex(check.storedCrc) + ", but the first " +
             std::to_string(check.length) + " bytes give " + Hex(check.computedCrc);
  }
  return at;
}

Stamp StampImage(std::vector<std::uint8_t>& image, std::uint32_t flashBound) {
  const std::optional<std::uint32_t> k =
      FindPair(image, kHeaderMarkerFirst, kHeaderMarkerSecond, kLastHeaderWord);
  if (!k) {
    throw StampError("no image CRC header to fill in (markers 0xFF01FF02 0xFF03FF04 at word 0 "
                     "to 256)");
  }
  const std::uint64_t headerEnd = 4 * static_cast<std::uint64_t>(*k) + 16;
  // Must hold before anything is written: the PutWord calls and the subtraction of headerEnd below
  // rely on it.
  if (headerEnd > image.size()) {
    throw StampError("the CRC header at word " + std::to_string(*k) +
                     " runs past the end of the image (" + std::to_string(image.size()) +
                     " bytes)");
  }
  if (image.size() > flashBound) {
    throw StampError("the image of " + std::to_string(image.size()) +
                     " bytes is longer than the boot loader takes (" +
                     std::to_string(flashBound) + ")");
  }
  Stamp stamp;
  stamp.headerWord = *k;
  stamp.length = static_cast<std::uint32_t>(image.size());
  // The length word is covered by the CRC, so it has to be in place before the CRC is computed.
  PutWord(image, *k + 2, stamp.length);
  std::uint32_t crc = Crc32Update(0xFFFFFFFFu, image.data(), static_cast<std::size_t>(headerEnd - 4));
  crc = Crc32Update(crc, image.data() + headerEnd, image.size() - static_cast<std::size_t>(headerEnd));
  stamp.crc = crc ^ 0xFFFFFFFFu;
  // This word was left out of the CRC, so storing it does not upset the result, and stamping the
  // same image again changes nothing.
  PutWord(image, *k + 3, stamp.crc);
  return stamp;
}

std::optional<std::uint32_t> FindSelectCodeTag(const std::vector<std::uint8_t>& image) {
  const std::optional<std::uint32_t> k = FindPair(image, kTagFirst, kTagSecond, kLastTagWord);
  // The code word must be part of the image, or there is nothing to set.
  if (!k || 4 * static_cast<std::uint64_t>(*k + 3) > image.size()) return std::nullopt;
  return k;
}

std::optional<std::uint8_t> SelectCode(const std::vector<std::uint8_t>& image) {
  const std::optional<std::uint32_t> k = FindSelectCodeTag(image);
  if (!k) return std::nullopt;
  return static_cast<std::uint8_t>(WordAt(image, *k + 2));
}

void SetSelectCode(std::vector<std::uint8_t>& image, std::uint8_t code) {
  const std::optional<std::uint32_t> k = FindSelectCodeTag(image);
  if (!k) {
    throw StampError("no select code tag (words 0xFF05FF06 0xFF07FF08 and the code word at "
                     "word 0 to 255), so the image takes no select code");
  }
  // Widened to a full word, so the upper 24 bits are written as 0 whatever they held.
  PutWord(image, *k + 2, code);
}

}  // namespace imagestamp
