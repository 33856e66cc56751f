// Frame bit counts, CRC, stuffing, duration and arbitration order.
#include <gtest/gtest.h>

#include <stdexcept>

#include "bus/can_frame.h"

using bench::CanFrame;
using bench::FrameBits;

namespace {

// Checks frame arithmetic against fixed numbers: bit counts with CRC and stuffing, the time a bit
// count takes, the key that orders frames in arbitration, and the refusal and text form of frames.
// The tests share no state; they build frames through the CanFrame factories and compare what the
// bench functions return. withDlc overwrites the length code and leaves the payload alone, so a
// case can carry code 12 with 8 data bytes.
CanFrame withDlc(CanFrame f, std::uint8_t dlc) {
  f.dlc = dlc;
  return f;
}

struct BitCase {
  const char* what;
  CanFrame frame;
  unsigned stuffedRegion;  // before stuffing
  // Bits inserted into the stuffed region. The total is the sum of both plus the trailer, as in
  // 118 + 13 + 13 = 144.
  unsigned stuffBits;
  std::uint16_t crc;
  unsigned total;  // with the 13 trailing bits
};

// Stuffed region: extended 54 + 8N bits, standard 34 + 8N; then CRC
// delimiter, ack slot and delimiter, end of frame (7) and intermission (3):
// 13 more. The CRCs and stuff counts were worked out independently by
// polynomial division and by building the stuffed bit stream.
TEST(CanFrameBits, CountsCrcAndStuffBitsOfKnownFrames) {
  const BitCase cases[] = {
      {"extended, 8 bytes 01..08", CanFrame::extendedId(0x1F020080, {1, 2, 3, 4, 5, 6, 7, 8}),
       118, 13, 0x3BA6, 144},
      {"extended, 8 bytes FF, id 0x1FFFFFFF",
       CanFrame::extendedId(0x1FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 118, 18,
       0x1B69, 149},
      {"extended, 1 byte", CanFrame::extendedId(0x1F020100, {0}), 62, 7, 0x3DF7, 82},
      {"extended, no data", CanFrame::extendedId(0x1F020000), 54, 6, 0x5C56, 73},
      {"standard 0x101, no data", CanFrame::standard(0x101), 34, 2, 0x1A19, 49},
      {"standard 0, no data: 34 dominant bits", CanFrame::standard(0), 34, 6, 0x0000, 53},
      {"standard 1, 4 bytes 05 00 00 00", CanFrame::standard(1, {5, 0, 0, 0}), 66, 8, 0x7E9C, 87},
      {"standard remote 0x123, code 4: no data field", CanFrame::remoteRequest(0x123, false, 4), 34,
       0, 0x4352, 47},
      {"standard, code 12: 8 data bytes",
       withDlc(CanFrame::standard(0x101, {1, 2, 3, 4, 5, 6, 7, 8}), 12), 98, 9, 0x37F3, 120},
  };
  for (const BitCase& c : cases) {
    SCOPED_TRACE(c.what);
    const FrameBits bits = bench::frameBits(c.frame);
    EXPECT_EQ(bits.stuffedRegion, c.stuffedRegion);
    EXPECT_EQ(bits.stuffBits, c.stuffBits);
    EXPECT_EQ(bits.crc, c.crc);
    EXPECT_EQ(bits.total(), c.total);
    // The first stuff bit needs five equal bits and a later one at least four more, since the
    // stuff bit itself can open the next run. For 34 bits the bound is 33 / 4 = 8; the
    // all-dominant frame reaches 6, because its recessive stuff bits break the run.
    EXPECT_LE(bits.stuffBits, (bits.stuffedRegion - 1) / 4) << "never beyond the worst case";
  }
}

TEST(CanFrameBits, NominalLengthsFollowTheFrameFormat) {
  for (std::uint8_t n = 0; n <= 8; ++n) {
    SCOPED_TRACE(testing::Message() << int(n) << " data bytes");
    CanFrame ext = CanFrame::extendedId(0x1F020080);
    CanFrame std11 = CanFrame::standard(0x101);
    // The data is left as constructed, so the length has to follow dlc: n = 3 gives 54 + 24 = 78
    // and 34 + 24 = 58.
    ext.dlc = std11.dlc = n;
    EXPECT_EQ(bench::frameBits(ext).stuffedRegion, 54u + 8u * n);
    EXPECT_EQ(bench::frameBits(std11).stuffedRegion, 34u + 8u * n);
  }
  EXPECT_EQ(FrameBits::kTrailer, 13u);
}

TEST(CanFrameBits, StuffingCountsTheInsertedBitsInTheRun) {
  // Five equal bits take a stuff bit, and the stuff bit starts the next run:
  // 0000 0 [1] 1111 [0] 0000 ... gives the worst case.
  EXPECT_EQ(bench::countStuffBits({0, 0, 0, 0}), 0u);
  // A run that ends with the input still gets its stuff bit.
  EXPECT_EQ(bench::countStuffBits({0, 0, 0, 0, 0}), 1u);
  EXPECT_EQ(bench::countStuffBits({0, 0, 0, 0, 0, 1, 1, 1, 1}), 2u);
  // The inserted 1 restarts the count, so the second stuff bit comes after zeros 6 to 10.
  EXPECT_EQ(bench::countStuffBits({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 2u);
  EXPECT_EQ(bench::countStuffBits({0, 1, 0, 1, 0, 1, 0, 1}), 0u);
}

TEST(CanFrameBits, DurationAt125kbitIsEightMicrosecondsABit) {
  const CanFrame f = CanFrame::extendedId(0x1F020080, {1, 2, 3, 4, 5, 6, 7, 8});
  // 144 bits at 8 us.
  EXPECT_EQ(bench::bitsToPicos(bench::frameBits(f).total(), 125'000), bench::picosFromMicros(1152));
  EXPECT_EQ(bench::bitsToPicos(1, 1'000'000), bench::picosFromMicros(1));
}

TEST(CanFrameArbitration, LowerFieldWinsBitByBit) {
  using bench::arbitrationKey;
  const CanFrame std100 = CanFrame::standard(0x100);
  const CanFrame std101 = CanFrame::standard(0x101);
  const CanFrame remote100 = CanFrame::remoteRequest(0x100, false, 0);
  // The shift puts the 11 bits into ID 28:18, giving 0x04000000.
  const CanFrame ext100 = CanFrame::extendedId(0x100 << 18);  // same base identifier
  const CanFrame ext100b = CanFrame::extendedId((0x100 << 18) | 1);
  const CanFrame extRemote = CanFrame::remoteRequest(0x100 << 18, true, 0);

  EXPECT_LT(arbitrationKey(std100), arbitrationKey(std101));
  EXPECT_LT(arbitrationKey(std100), arbitrationKey(remote100)) << "data before remote";
  EXPECT_LT(arbitrationKey(std100), arbitrationKey(ext100)) << "standard before extended";
  // Both frames are recessive in the bit after the base identifier, so the tie lasts until the IDE
  // bit, which is dominant in the standard frame.
  EXPECT_LT(arbitrationKey(remote100), arbitrationKey(ext100)) << "IDE decides after RTR/SRR";
  EXPECT_LT(arbitrationKey(ext100), arbitrationKey(std101)) << "base identifier comes first";
  EXPECT_LT(arbitrationKey(ext100), arbitrationKey(ext100b));
  EXPECT_LT(arbitrationKey(ext100), arbitrationKey(extRemote));
}

TEST(CanFrame, MalformedFramesAreRefusedWithTheReason) {
  CanFrame f = CanFrame::standard(0x7FF);
  // 0x7FF is the highest 11-bit identifier. Setting the field directly brings 0x800 to validate
  // itself.
  f.id = 0x800;
  EXPECT_THROW(bench::validate(f), std::invalid_argument);
  // One past the highest 29-bit identifier; here the factory throws.
  EXPECT_THROW(CanFrame::extendedId(0x20000000), std::invalid_argument);
  f = CanFrame::standard(1);
  // The length code is a four-bit field, so 15 is the highest that fits.
  f.dlc = 16;
  try {
    bench::validate(f);
    FAIL() << "code 16 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("16"), std::string::npos) << e.what();
  }
  // Extended identifiers print as eight hex digits and standard ones as three, which keeps the two
  // formats apart in text.
  EXPECT_EQ(bench::describe(CanFrame::extendedId(0x1F020100, {0, 0xAB})), "1F020100#00AB");
  EXPECT_EQ(bench::describe(CanFrame::remoteRequest(0x12, false, 2)), "012#R2");
}

}  // namespace
