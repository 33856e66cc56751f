// The image CRC header check gives the boot loader's results, stamping
// makes it pass, and the select code tag is found where it may be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_fixtures.h"
#include "imagestamp/image_crc.h"

namespace {

using image_fixtures::AppImage;
using image_fixtures::AppOptions;
using image_fixtures::Bytes;
using image_fixtures::SetWord;
using imagestamp::CrcResult;

TEST(Crc32, IsTheStandardCrc) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(check.data());
  // 0xCBF43926 is the published check value of CRC-32 for these nine digits.
  EXPECT_EQ(imagestamp::Crc32(bytes, check.size()), 0xCBF43926u);
  // In pieces, the running value carried along.
  const std::uint32_t head = imagestamp::Crc32Update(0xFFFFFFFF, bytes, 4);
  // Crc32Update takes and returns the running value without the final inversion, so the caller
  // starts with 0xFFFFFFFF and inverts once, after the last piece.
  EXPECT_EQ(imagestamp::Crc32Update(head, bytes + 4, 5) ^ 0xFFFFFFFF, 0xCBF43926u);
  EXPECT_EQ(imagestamp::Crc32Update(0x12345678, bytes, 0), 0x12345678u);
  // Every length up to a few table rounds agrees with zlib.
  const Bytes data = image_fixtures::AppImage(1024);
  // The sizes sit on both sides of 4 and 256 bytes and at the image's end. The reference returns
  // the value before the final inversion, hence the XOR.
  for (std::size_t size : {1u, 3u, 4u, 255u, 256u, 257u, 1023u, 1024u}) {
    EXPECT_EQ(imagestamp::Crc32(data.data(), size),
              image_fixtures::ReferenceCrc32(data, 0, size) ^ 0xFFFFFFFF)
        << size << " bytes";
  }
}

// An image whose header is at word k, stamped for `length` bytes.
Bytes HeaderAt(std::uint32_t k, std::size_t size, std::uint32_t length) {
  Bytes image(size, 0x5A);
  SetWord(image, k, imagestamp::kHeaderMarkerFirst);
  SetWord(image, k + 1, imagestamp::kHeaderMarkerSecond);
  SetWord(image, k + 2, length);
  // The CRC leaves out its own word. For k = 4 it covers bytes 0 to 27, skips 28 to 31 and goes on
  // at 32. The length word lies in the first part, so it has to be set before this.
  std::uint32_t crc = image_fixtures::ReferenceCrc32(image, 0, 4 * k + 12);
  crc = image_fixtures::ReferenceCrc32(image, 4 * k + 16, length, crc) ^ 0xFFFFFFFF;
  SetWord(image, k + 3, crc);
  return image;
}

TEST(CheckImageCrc, GivesTheBootLoadersResults) {
  struct Case {
    std::string name;
    Bytes image;
    CrcResult result;
    std::uint32_t headerWord;
  };
  Bytes flipped = HeaderAt(4, 64, 64);
  // Byte 40 lies behind the header, which ends at byte 31, so only the CRC can show the change.
  flipped[40] ^= 0x10;
  Bytes crcChanged = HeaderAt(4, 64, 64);
  // Word 7 is the CRC word of a header at word 4 (k + 3).
  crcChanged[4 * 7] ^= 1;
  Bytes firstMarkerAlone = HeaderAt(5, 64, 64);
  // Word 4 now looks like the start of a header, but word 5 holds the first marker again, not the
  // second. The search must go on and find the real header at word 5. The change falls in the
  // CRC's range, so the image is stamped again.
  SetWord(firstMarkerAlone, 4, imagestamp::kHeaderMarkerFirst);
  image_fixtures::ReferenceStamp(firstMarkerAlone, 5);
  Bytes notFilled = HeaderAt(2, 64, 64);
  // Word 4 is the length of a header at word 2. All ones there must be reported as not filled in,
  // not as a bad length.
  SetWord(notFilled, 4, 0xFFFFFFFF);
  // 1048 bytes leave room for a whole header at word 257, so only its position, one past the last
  // word searched, keeps it from being found.
  Bytes late(258 * 4 + 16, 0x5A);
  SetWord(late, 257, imagestamp::kHeaderMarkerFirst);
  SetWord(late, 258, imagestamp::kHeaderMarkerSecond);
  const std::uint32_t bound = imagestamp::kFlashBound;
  // The length limits are tested in pairs. A header at word 3 ends at byte 28 (4 * 3 + 16), so 28
  // passes and 27 does not; at the top, the flash bound passes and one more does not.
  const std::vector<Case> cases{
      {"header at word 0, length 16", HeaderAt(0, 16, 16), CrcResult::kGood, 0},
      {"header at word 256", HeaderAt(256, 256 * 4 + 16, 256 * 4 + 16), CrcResult::kGood, 256},
      {"markers at word 257", late, CrcResult::kNoHeader, 0},
      {"no markers", Bytes(64, 0x5A), CrcResult::kNoHeader, 0},
      {"first marker alone, header after it", firstMarkerAlone, CrcResult::kGood, 5},
      {"length not filled in", notFilled, CrcResult::kNotFilledIn, 2},
      {"length at the flash bound", HeaderAt(2, bound, bound), CrcResult::kGood, 2},
      {"length one past the bound", HeaderAt(2, bound + 4, bound + 1), CrcResult::kBadLength, 2},
      {"length at the header's end", HeaderAt(3, 28, 28), CrcResult::kGood, 3},
      {"length one short of it", HeaderAt(3, 28, 27), CrcResult::kBadLength, 3},
      // The words beyond the image count as erased flash, as on the node.
      {"length beyond the image", HeaderAt(2, 32, 40), CrcResult::kGood, 2},
      {"a flipped bit", flipped, CrcResult::kBadCrc, 4},
      {"a changed CRC word", crcChanged, CrcResult::kBadCrc, 4},
  };
  for (const Case& c : cases) {
    const imagestamp::CrcCheck check = imagestamp::CheckImageCrc(c.image);
    EXPECT_EQ(check.result, c.result) << c.name << ": " << imagestamp::Describe(check);
    if (c.result != CrcResult::kNoHeader) {
      EXPECT_EQ(check.headerWord, c.headerWord) << c.name;
    }
    // Compares numeric values, so the enumerators of CrcResult must keep the numbers that the
    // reference check returns.
    EXPECT_EQ(static_cast<int>(c.result), image_fixtures::ReferenceCheck(c.image)) << c.name;
  }
}

TEST(StampImage, FillsInWhatTheCheckWants) {
  AppOptions blank;
  blank.headerWord = 5;
  blank.stamped = false;
  Bytes image = AppImage(400, blank);
  const imagestamp::Stamp stamp = imagestamp::StampImage(image);
  EXPECT_EQ(stamp.headerWord, 5u);
  EXPECT_EQ(stamp.length, 400u);
  // With the header at word 5, the length is word 7 and the CRC word 8.
  EXPECT_EQ(image_fixtures::WordOf(image, 7), 400u);
  EXPECT_EQ(image_fixtures::WordOf(image, 8), stamp.crc);
  EXPECT_EQ(image_fixtures::ReferenceCheck(image), 0);
  // Stamping again changes nothing.
  const Bytes once = image;
  // The old CRC has no influence on the new one, because the CRC word is not part of what is
  // summed.
  imagestamp::StampImage(image);
  EXPECT_EQ(image, once);
}

TEST(StampImage, RefusesWhatCannotBeStamped) {
  AppOptions noHeader;
  noHeader.headerWord = std::nullopt;
  Bytes none = AppImage(64, noHeader);
  EXPECT_THROW(imagestamp::StampImage(none), imagestamp::StampError);
  Bytes cut(24, 0);
  SetWord(cut, 4, imagestamp::kHeaderMarkerFirst);
  SetWord(cut, 5, imagestamp::kHeaderMarkerSecond);  // length and CRC would lie past the end
  EXPECT_THROW(imagestamp::StampImage(cut), imagestamp::StampError);
  // Both markers are in place with room behind them, so the size, four bytes over the bound, is
  // the only reason to refuse.
  Bytes long_(imagestamp::kFlashBound + 4, 0);
  SetWord(long_, 2, imagestamp::kHeaderMarkerFirst);
  SetWord(long_, 3, imagestamp::kHeaderMarkerSecond);
  EXPECT_THROW(imagestamp::StampImage(long_), imagestamp::StampError);
}

TEST(SelectCode, IsFoundInTheFirst256WordsAndSet) {
  AppOptions tagged;
  tagged.tagWord = 9;
  tagged.selectCode = 2;
  Bytes image = AppImage(64, tagged);
  EXPECT_EQ(imagestamp::SelectCode(image), std::optional<std::uint8_t>(2));
  imagestamp::SetSelectCode(image, 0xC3);
  // The code is two words after the start of the tag, 9 + 2. The whole word is written, not just
  // its low byte.
  EXPECT_EQ(image_fixtures::WordOf(image, 11), 0xC3u) << "upper 24 bits 0";
  EXPECT_EQ(imagestamp::SelectCode(image), std::optional<std::uint8_t>(0xC3));

  struct Case {
    std::uint32_t tagWord;
    bool found;
  };
  // The last word where a tag may start is 255, one less than for the CRC header, which is still
  // found at word 256.
  for (const Case& c : {Case{255, true}, Case{256, false}}) {
    AppOptions at;
    at.tagWord = c.tagWord;
    // Makes room for all three words of the tag, 1036 bytes for word 256, so a miss is due to the
    // position and not to a cut-off tag.
    const Bytes placed = AppImage(4 * (c.tagWord + 3), at);
    EXPECT_EQ(imagestamp::FindSelectCodeTag(placed).has_value(), c.found) << c.tagWord;
  }
  Bytes untagged = AppImage(64);
  EXPECT_THROW(imagestamp::SetSelectCode(untagged, 3), imagestamp::StampError);
}

}  // namespace
