// The pure parts of targetpick: argument readers, device names, the packet.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "port_names.h"
#include "protocol/serial_protocol.h"
#include "select_packet.h"

namespace targetpick {
namespace {

// Too many digits for any integer type, so a reader must clamp while it converts.
const std::string kLongNines(10000, '9');

// The prefix must match exactly and stand first, so "com3" and " COM3" give nothing, while white
// space and one sign may precede the digits. Numbers outside int clamp to the nearer end:
// 2147483648 is one above INT_MAX and gives INT_MAX. Leading zeros do not count as overflow,
// however many there are.
TEST(ParseComPort, ReadsLikeTheComFormat) {
  struct Case {
    std::string text;
    std::optional<int> port;
  };
  const std::vector<Case> cases{
      {"COM3", 3},
      {"COM3x", 3},  // text after the number is ignored
      {"COM 3", 3},  // %d skips white space
      {"COM+3", 3},
      {"COM-1", -1},
      {"COM0", 0},
      {"COM2147483647", INT_MAX},
      {"COM2147483648", INT_MAX},
      {"COM-2147483648", INT_MIN},
      {"COM-99999999999", INT_MIN},
      {"COM" + kLongNines, INT_MAX},
      {"COM" + std::string(10000, '0') + "7", 7},
      {"com3", std::nullopt},
      {"Com3", std::nullopt},
      {" COM3", std::nullopt},
      {"COM", std::nullopt},
      {"COMx", std::nullopt},
      {"COM-", std::nullopt},
      {"COM+-3", std::nullopt},
      {"CO", std::nullopt},
      {"", std::nullopt},
      {"COM\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) {
    // Cutting the text to 40 characters keeps the ten-thousand-digit cases readable in a failure
    // message.
    EXPECT_EQ(ParseComPort(c.text.c_str()), c.port) << "text \"" << c.text.substr(0, 40) << "\"";
  }
}

// A minus sign wraps within 32 bits: -0x10 is 0x100000000 - 0x10 = 0xFFFFFFF0. A magnitude that
// needs more than 32 bits gives kHexBeyond32Bits with either sign, which keeps "too large" apart
// from "no number", the empty result.
TEST(ParseHexNumber, ReadsLikeTheHexFormat) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  const std::vector<Case> cases{
      {"0x1F028000", 0x1F028000},
      {"1f028000", 0x1F028000},
      {"0X1f", 0x1F},
      {"  12", 0x12},
      {"\t+0x1f", 0x1F},
      {"12zz", 0x12},
      {"0xFFFFFFFF", 0xFFFFFFFF},
      {"0x100", 0x100},
      {"-1", 0xFFFFFFFF},
      {"-0x1", 0xFFFFFFFF},
      {"-0x10", 0xFFFFFFF0},
      {"-0", 0},
      {"0x", 0},    // the 0 converts, the x is text after it
      {"0xzz", 0},
      {std::string(10000, '0') + "2", 2},
      {"0x100000000", kHexBeyond32Bits},
      {"-0x100000000", kHexBeyond32Bits},
      {"FFFFFFFFFFFFFFFFFFFF", kHexBeyond32Bits},
      {std::string(10000, 'F'), kHexBeyond32Bits},
      {"zz", std::nullopt},
      {"", std::nullopt},
      {"x1", std::nullopt},
      {"-", std::nullopt},
      {"- 1", std::nullopt},
      {"\xFF\xFE", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHexNumber(c.text.c_str()), c.value) << "text \"" << c.text.substr(0, 40) << "\"";
  }
}

// White space before the number is still accepted, but even a single space after it is not. "0x"
// shows the difference from ParseHexNumber: the 0 converts and the x is left over, so here the
// result is empty instead of 0.
TEST(ParseWholeHexNumber, TakesTheNumberAndNothingAfterIt) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  const std::vector<Case> cases{
      {"0x1F028000", 0x1F028000}, {"1f028000", 0x1F028000},  {"  12", 0x12},
      {"-1", 0xFFFFFFFF},         {"0x100000000", kHexBeyond32Bits},
      {"1F028000zz", std::nullopt}, {"0x02 ", std::nullopt}, {"0x", std::nullopt},
      {"12.0", std::nullopt},     {"", std::nullopt},          {"zz", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWholeHexNumber(c.text.c_str()), c.value) << "text \"" << c.text << "\"";
  }
}

// 0x1FFFFFFF is the largest 29-bit value and 0x20000000 the first beyond it. 0x3F028000 is
// 0x1F028000 with bit 29 added and must be refused, not masked down. 0xFFFFFFFE shows that the
// exception covers one exact value and not its neighbour.
TEST(IsSelectIdentifier, TakesTwentyNineBitsAndTheSelfUpdateValue) {
  EXPECT_TRUE(IsSelectIdentifier(0));
  EXPECT_TRUE(IsSelectIdentifier(0x1FFFFFFF));
  EXPECT_TRUE(IsSelectIdentifier(SELF_UPDATE_ID));
  EXPECT_FALSE(IsSelectIdentifier(0x20000000));
  EXPECT_FALSE(IsSelectIdentifier(0x3F028000));
  EXPECT_FALSE(IsSelectIdentifier(0xFFFFFFFE));
  EXPECT_FALSE(IsSelectIdentifier(kHexBeyond32Bits));
}

// The POSIX name counts from zero, so port 3 becomes ttyS2. For INT_MIN the result, -2147483649,
// no longer fits an int, so the subtraction needs a wider type.
TEST(PortNames, HoldEveryInt) {
  EXPECT_EQ(Win32ComDevice(3), "\\\\.\\COM3");
  EXPECT_EQ(Win32ComDevice(INT_MAX), "\\\\.\\COM2147483647");
  EXPECT_EQ(Win32ComDevice(INT_MIN), "\\\\.\\COM-2147483648");
  EXPECT_EQ(PosixComDevice(1), "/dev/ttyS0");
  EXPECT_EQ(PosixComDevice(3), "/dev/ttyS2");
  EXPECT_EQ(PosixComDevice(0), "/dev/ttyS-1");
  EXPECT_EQ(PosixComDevice(INT_MAX), "/dev/ttyS2147483646");
  EXPECT_EQ(PosixComDevice(INT_MIN), "/dev/ttyS-2147483649");
}

// The first case adds 0x26 and four times 0xFF, 0x422 in all, and keeps 0x22. A length of zero
// gives 0, even with a null pointer.
TEST(SerialPacketChecksum, IsTheLowByteOfThePayloadSum) {
  const std::uint8_t wraps[] = {0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};  // sums to 0x422
  const std::uint8_t twoFF[] = {0xFF, 0xFF};
  EXPECT_EQ(SerialPacketChecksum(wraps, sizeof wraps), 0x22);
  EXPECT_EQ(SerialPacketChecksum(twoFF, sizeof twoFF), 0xFE);
  EXPECT_EQ(SerialPacketChecksum(wraps, 0), 0x00);
  EXPECT_EQ(SerialPacketChecksum(nullptr, 0), 0x00);
}

// A packet is its total size, the checksum, 0x26, the identifier with its high byte first, then
// the data. With one data byte that makes 8 bytes, and the checksum covers everything after
// itself: 0x26 + 0x1F + 0x02 + 0x80 + 0x00 + 0x02 = 0xC9. A ninth data byte changes neither size
// nor checksum.
TEST(SelectPacket, MatchesTheWorkedExamples) {
  struct Case {
    const char* name;
    std::uint32_t identifier;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases{
      {"one data byte", 0x1F028000, {0x02}, {0x08, 0xC9, 0x26, 0x1F, 0x02, 0x80, 0x00, 0x02}},
      {"no data", 0x1F028000, {}, {0x07, 0xC7, 0x26, 0x1F, 0x02, 0x80, 0x00}},
      {"self-update request", SELF_UPDATE_ID, {SELF_UPDATE_DATA},
       {0x08, 0x22, 0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {"eight data bytes", 0x12345678, {1, 2, 3, 4, 5, 6, 7, 8},
       {0x0F, 0x5E, 0x26, 0x12, 0x34, 0x56, 0x78, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"more than eight are not taken", 0x12345678, {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {0x0F, 0x5E, 0x26, 0x12, 0x34, 0x56, 0x78, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    const SelectPacket packet(c.identifier, c.data.data(), c.data.size());
    EXPECT_EQ(std::vector<std::uint8_t>(packet.bytes(), packet.bytes() + packet.size()), c.bytes)
        << c.name;
  }
}

}  // namespace
}  // namespace targetpick
