// The conversions that need no device: slcan text and SocketCAN records to
// and from frames, bit-rate commands and port names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame.h"
#include "link_error.h"
#include "raw_frame.h"
#include "slcan_channel.h"
#include "slcan_codec.h"

namespace {

using canlink::Frame;
using canlink::slcan::Event;
using Bytes = std::vector<std::uint8_t>;

// Builds a data frame through Frame::make, which throws on a bad identifier or length. A bad table
// row would therefore fail while the table is being built. An empty list passes size 0 with a
// pointer that may be null, so make has to accept that pair.
Frame Data(std::uint32_t id, bool extended, const Bytes& bytes) {
  return Frame::make(id, extended, bytes.data(), bytes.size());
}

// ---- Encoding ----

struct EncodeCase {
  const char* name;
  Frame frame;
  const char* text;
};

TEST(SlcanEncode, FramesBecomeTransmitCommands) {
  // The letter gives the format: lower case has three identifier digits, upper case eight. One
  // length digit follows, then two hex digits per byte and a carriage return. Remote frames keep
  // the length digit but carry no data, so length 4 on 0x100 is r1004.
  const EncodeCase cases[] = {
      {"StandardEmpty", Data(0x123, false, {}), "t1230\r"},
      {"StandardFull", Data(0x7FF, false, {0, 1, 2, 0xAB, 0xCD, 0xEF, 0x10, 0xFF}),
       "t7FF8000102ABCDEF10FF\r"},
      {"ExtendedPing", Data(0x1F020000, true, {}), "T1F0200000\r"},
      {"ExtendedLowId", Data(0x5, true, {0x02}), "T00000005102\r"},
      {"ExtendedLargest", Data(0x1FFFFFFF, true, {1, 2, 3}), "T1FFFFFFF3010203\r"},
      {"StandardRemote", Frame::remoteRequest(0x100, false, 4), "r1004\r"},
      {"ExtendedRemote", Frame::remoteRequest(0x1F020100, true, 0), "R1F0201000\r"},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(canlink::slcan::Encode(c.frame), c.text) << c.name;
  }
}

TEST(SlcanEncode, FramesThatCannotExistAreRefused) {
  const Bytes nine(9, 0);
  // Each value is one past its limit: 0x7FF for 11 bits, 0x1FFFFFFF for 29 bits, and eight bytes.
  // The refusal comes when the frame is constructed, before Encode is involved.
  EXPECT_THROW(Frame::make(0x800, false, nullptr, 0), std::invalid_argument);
  EXPECT_THROW(Frame::make(0x20000000, true, nullptr, 0), std::invalid_argument);
  EXPECT_THROW(Frame::make(0x123, false, nine.data(), nine.size()), std::invalid_argument);
  EXPECT_THROW(Frame::remoteRequest(0x123, false, 9), std::invalid_argument);
}

TEST(SlcanEncode, BitRateCommands) {
  EXPECT_EQ(canlink::slcan::BitRateCommand(125000), "S4");
  EXPECT_EQ(canlink::slcan::BitRateCommand(500000), "S6");
  EXPECT_EQ(canlink::slcan::BitRateCommand(1000000), "S8");
  EXPECT_EQ(canlink::slcan::BitRateCommand(10000), "S0");
  // Rates must match a table entry exactly. 125001 is not rounded to S4, and the empty result
  // leaves the decision to the caller.
  EXPECT_FALSE(canlink::slcan::BitRateCommand(125001));
  EXPECT_FALSE(canlink::slcan::BitRateCommand(0));
}

// ---- Parsing received lines ----

struct ParseCase {
  const char* name;
  const char* line;
  Event::Type type;
  Frame frame;  // for kFrame
  int timestamp;  // -1: none
};

TEST(SlcanParse, LinesOfEveryKind) {
  // After the data either nothing or exactly four hex digits may follow. t12301234 has length 0,
  // so 1234 is the time stamp. t1231AABB leaves two digits and t1231AA123 leaves three, and both
  // are malformed. The empty line counts as kOk because an adapter's bare carriage return arrives
  // here with the return already removed.
  const ParseCase cases[] = {
      {"Empty", "", Event::Type::kOk, {}, -1},
      {"LowerZ", "z", Event::Type::kConfirmation, {}, -1},
      {"UpperZ", "Z", Event::Type::kConfirmation, {}, -1},
      {"Version", "V1013", Event::Type::kOther, {}, -1},
      {"StandardNoData", "t1230", Event::Type::kFrame, Data(0x123, false, {}), -1},
      {"StandardData", "t0013AABBCC", Event::Type::kFrame, Data(0x001, false, {0xAA, 0xBB, 0xCC}), -1},
      {"LowerCaseHex", "t7ff2abcd", Event::Type::kFrame, Data(0x7FF, false, {0xAB, 0xCD}), -1},
      {"MixedCaseHex", "T1f0201001aB", Event::Type::kFrame, Data(0x1F020100, true, {0xAB}), -1},
      {"ExtendedFull", "T1F020080801020304050607FF", Event::Type::kFrame,
       Data(0x1F020080, true, {1, 2, 3, 4, 5, 6, 7, 0xFF}), -1},
      {"WithTimestamp", "T1F020100100EA60", Event::Type::kFrame, Data(0x1F020100, true, {0x00}), 0xEA60},
      {"EmptyWithTimestamp", "t12301234", Event::Type::kFrame, Data(0x123, false, {}), 0x1234},
      {"FullWithTimestamp", "t1238000102030405060700ff", Event::Type::kFrame,
       Data(0x123, false, {0, 1, 2, 3, 4, 5, 6, 7}), 0x00FF},
      {"StandardRemote", "r1232", Event::Type::kFrame, Frame::remoteRequest(0x123, false, 2), -1},
      {"ExtendedRemoteTimestamp", "R1F02010080010", Event::Type::kFrame,
       Frame::remoteRequest(0x1F020100, true, 8), 0x0010},
      {"BadIdentifierHex", "t12G0", Event::Type::kMalformed, {}, -1},
      {"BadDataHex", "t1231ZZ", Event::Type::kMalformed, {}, -1},
      {"BadTimestampHex", "t1231AAxyz1", Event::Type::kMalformed, {}, -1},
      {"StandardIdTooLarge", "t8000", Event::Type::kMalformed, {}, -1},
      {"ExtendedIdTooLarge", "T200000000", Event::Type::kMalformed, {}, -1},
      {"LengthNine", "t1239000102030405060708", Event::Type::kMalformed, {}, -1},
      {"LengthNotADigit", "t123X", Event::Type::kMalformed, {}, -1},
      {"DataShort", "t1232AA", Event::Type::kMalformed, {}, -1},
      {"DataLong", "t1231AABB", Event::Type::kMalformed, {}, -1},
      {"TimestampShort", "t1231AA123", Event::Type::kMalformed, {}, -1},
      {"NoLength", "T1F020100", Event::Type::kMalformed, {}, -1},
      {"JustTheLetter", "t", Event::Type::kMalformed, {}, -1},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Event event = canlink::slcan::ParseLine(c.line);
    ASSERT_EQ(event.type, c.type);
    if (c.type == Event::Type::kFrame) {
      // The text form is compared first so that a mismatch prints readable frames. The comparison
      // after it covers the frame objects themselves.
      EXPECT_EQ(canlink::Describe(event.frame), canlink::Describe(c.frame));
      EXPECT_EQ(event.frame, c.frame);
      if (c.timestamp < 0) {
        EXPECT_FALSE(event.timestamp);
      } else {
        // ASSERT rather than EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(event.timestamp);
        EXPECT_EQ(*event.timestamp, c.timestamp);
      }
    }
    if (c.type == Event::Type::kMalformed) {
      EXPECT_FALSE(event.problem.empty());
    }
  }
}

TEST(SlcanParse, EveryEncodedFrameParsesBack) {
  for (std::uint8_t length = 0; length <= 8; ++length) {
    Bytes bytes;
    // Gives 0x0F, 0x20, 0x31 up to 0x86 for i = 7, so the bytes differ from one another and a
    // swapped position would show. The sum is computed as int, hence the cast.
    for (std::uint8_t i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(0x11 * i + 0x0F));
    for (const Frame& frame : {Data(0x2A5, false, bytes), Data(0x1ABCDEF0, true, bytes),
                               Frame::remoteRequest(0x2A5, false, length),
                               Frame::remoteRequest(0x1ABCDEF0, true, length)}) {
      std::string text = canlink::slcan::Encode(frame);
      // Encode appends the carriage return but ParseLine expects a line without it, so it is
      // checked and then removed.
      ASSERT_EQ(text.back(), '\r');
      text.pop_back();
      const Event event = canlink::slcan::ParseLine(text);
      ASSERT_EQ(event.type, Event::Type::kFrame) << text;
      EXPECT_EQ(event.frame, frame) << text;
    }
  }
}

// ---- Commands as the adapter reads them ----

TEST(SlcanCommand, TakesEveryCommandAndRefusesMalformedOnes) {
  using Kind = canlink::slcan::Command::Kind;
  struct Taken {
    const char* line;
    Kind kind;
  };
  const Taken taken[] = {{"O", Kind::kOpen},           {"L", Kind::kListenOnly},
                         {"C", Kind::kClose},          {"S0", Kind::kSetBitRate},
                         {"s031C", Kind::kSetBitTiming}, {"Z1", Kind::kSetTimestamps},
                         {"V", Kind::kVersion},        {"v", Kind::kFirmwareVersion},
                         {"N", Kind::kSerialNumber},   {"F", Kind::kStatusFlags},
                         {"r1233", Kind::kTransmit}};
  for (const Taken& c : taken) {
    // The result holds either a command or an error text. The ASSERT that follows keeps the
    // dereference of an empty command from being reached.
    const canlink::slcan::ParsedCommand parsed = canlink::slcan::ParseCommand(c.line);
    ASSERT_TRUE(parsed.command) << c.line << ": " << parsed.error;
    EXPECT_EQ(parsed.command->kind, c.kind) << c.line;
  }
  EXPECT_EQ(canlink::slcan::ParseCommand("S8").command->bitRate, 1'000'000u);
  // Z0 is a valid command that switches time stamps off, so the flag is false while the command
  // itself is present.
  EXPECT_FALSE(canlink::slcan::ParseCommand("Z0").command->timestamps);
  const canlink::slcan::ParsedCommand frame = canlink::slcan::ParseCommand("T1F0201002A5B6");
  ASSERT_TRUE(frame.command);
  EXPECT_EQ(frame.command->frame, Data(0x1F020100, true, {0xA5, 0xB6}));

  // Commands are parsed more strictly than the adapter's lines. An empty string is refused here
  // although ParseLine takes it as kOk. O1 has a surplus character, S9 is past the last rate,
  // t1232AAB ends in half a byte, and the last row has two characters too many after eight full
  // bytes.
  const char* const refused[] = {
      "",  "O1", "S9", "Z2", "s12", "x", "t12", "t80000", "t1232AAB",
      "t1232AABB0001",  // a time stamp belongs to the adapter's lines, not to a command
      "T1F02010080102030405060708XX"};
  for (const char* line : refused) {
    const canlink::slcan::ParsedCommand parsed = canlink::slcan::ParseCommand(line);
    EXPECT_FALSE(parsed.command) << "\"" << line << "\" was taken";
    EXPECT_FALSE(parsed.error.empty()) << line;
  }
  EXPECT_FALSE(canlink::slcan::ParseCommand(std::string(33, 'O')).command) << "an over-long line";
}

// ---- Splitting the byte stream ----

std::vector<Event> Feed(canlink::slcan::Reader& reader, const std::string& bytes) {
  std::vector<Event> events;
  for (char c : bytes) {
    // The reader returns an event only for the byte that completes one. The cast keeps bytes above
    // 0x7F from turning negative where char is signed. An unfinished line stays in the reader,
    // where midLine() reports it.
    if (auto event = reader.feed(static_cast<std::uint8_t>(c))) events.push_back(*event);
  }
  return events;
}

// Flattens the events into one string so that a table row can state kinds, order and count
// together. Each entry ends with a space, so the expected strings do too.
std::string Kinds(const std::vector<Event>& events) {
  std::string text;
  for (const Event& e : events) {
    switch (e.type) {
      case Event::Type::kOk: text += "ok "; break;
      case Event::Type::kConfirmation: text += "z "; break;
      case Event::Type::kBell: text += "bel "; break;
      case Event::Type::kFrame: text += canlink::Describe(e.frame) + " "; break;
      case Event::Type::kMalformed: text += "bad "; break;
      case Event::Type::kOther: text += "other "; break;
    }
  }
  return text;
}

TEST(SlcanReader, SplitsAnswersAndLines) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* events;
    bool midLine;
  };
  // 26 characters of a valid frame start plus 40 zeros, far more than a frame with a time stamp
  // can have.
  const std::string overlong = "T1F02010080001020304050607" + std::string(40, '0');
  // In the first row the bare return gives ok, the bell gives its event at once without a line
  // end, and z needs its return. In the CR LF row the line feeds are dropped, so the second return
  // counts as an empty line. The overlong line yields a single bad event, and not until its return
  // arrives.
  const Case cases[] = {
      {"AnswersAndAFrame", "\r\az\rT1F020100100\r", "ok bel z 1F020100#00 ", false},
      {"CrLfLineEnds", "t1230\r\n\r\n", "123# ok ", false},
      {"MissingCrKeepsTheFrame", "t1231AA", "", true},
      {"FrameCompletedLater", "t1231AA\r", "123#AA ", false},
      {"BellDropsAPartialLine", "t12\at1230\r", "bel 123# ", false},
      {"OverlongLineIsOneBadLine", overlong + "\rt1230\r", "bad 123# ", false},
      {"OverlongWithoutCr", overlong, "", true},
      {"GarbageLineThenFrame", "t12G0\rT1F0201001AB\r", "bad 1F020100#AB ", false},
  };
  for (const Case& c : cases) {
    // A new reader per row, since the rows that end in mid-line would otherwise spill into the
    // next one.
    canlink::slcan::Reader reader;
    EXPECT_EQ(Kinds(Feed(reader, c.bytes)), c.events) << c.name;
    EXPECT_EQ(reader.midLine(), c.midLine) << c.name;
  }
}

// ---- SocketCAN records ----

TEST(RawFrame, ConvertsBothWays) {
  struct Case {
    const char* name;
    Frame frame;
    std::uint32_t canId;
  };
  // The identifier shares its word with two flags: bit 31 for the extended format and bit 30 for a
  // remote frame. 0x1F020100 becomes 0x9F020100, and an extended remote 0x1FFFFFFF with both flags
  // becomes 0xDFFFFFFF.
  const Case cases[] = {
      {"Standard", Data(0x123, false, {1, 2}), 0x123},
      {"Extended", Data(0x1F020100, true, {0}), 0x9F020100},
      {"ExtendedSmallId", Data(0x7, true, {}), 0x80000007},
      {"StandardRemote", Frame::remoteRequest(0x7FF, false, 3), 0x400007FF},
      {"ExtendedRemote", Frame::remoteRequest(0x1FFFFFFF, true, 8), 0xDFFFFFFF},
      {"EightBytes", Data(0x1F020080, true, {8, 7, 6, 5, 4, 3, 2, 1}), 0x9F020080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const canlink::RawFrame raw = canlink::ToRaw(c.frame);
    EXPECT_EQ(raw.canId, c.canId);
    EXPECT_EQ(raw.length, c.frame.length);
    for (std::size_t i = 0; i < 8; ++i) {
      // All eight bytes are checked, not just the used ones: those past the length must be 0, and
      // a remote frame has a length but no data at all.
      const std::uint8_t expected = (!c.frame.remote && i < c.frame.length) ? c.frame.data[i] : 0;
      EXPECT_EQ(raw.data[i], expected) << "byte " << i;
    }
    const std::optional<Frame> back = canlink::FromRaw(raw);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.frame);
  }
}

TEST(RawFrame, ErrorFramesAndBadLengthsAreNoFrames) {
  canlink::RawFrame error;
  // The length is valid here, so the error flag alone must cause the refusal. The second record is
  // the reverse: a plain identifier with a length one above the limit of eight.
  error.canId = canlink::kRawErrorFlag | 0x004;
  error.length = 8;
  EXPECT_FALSE(canlink::FromRaw(error));
  canlink::RawFrame tooLong;
  tooLong.canId = 0x123;
  tooLong.length = 9;
  EXPECT_FALSE(canlink::FromRaw(tooLong));
}

TEST(RawFrame, ExactFilterTakesOnlyItsIdentifierAndFormat) {
  const canlink::RawFilter ack = canlink::ExactFilter(0x1F020100, true);
  // The SocketCAN rule: a frame passes when its masked identifier word equals the masked filter
  // identifier. The mask therefore has to cover the two flag bits as well. 0xDF020100 differs from
  // the accepted 0x9F020100 only in the remote flag, and 0x80000101 below differs from 0x101 only
  // in the format flag.
  const auto passes = [&ack](std::uint32_t canId) { return (canId & ack.mask) == (ack.id & ack.mask); };
  EXPECT_TRUE(passes(0x9F020100));
  EXPECT_FALSE(passes(0x9F020101)) << "another identifier";
  EXPECT_FALSE(passes(0x1F020100 & 0x7FF)) << "standard frame with the low bits";
  EXPECT_FALSE(passes(0xDF020100)) << "remote frame";
  const canlink::RawFilter standard = canlink::ExactFilter(0x101, false);
  EXPECT_TRUE((0x101 & standard.mask) == (standard.id & standard.mask));
  EXPECT_FALSE((0x80000101 & standard.mask) == (standard.id & standard.mask));
}

// ---- Port names ----

TEST(SlcanDevice, ComNumbersAndPaths) {
  // The expected names come from comDevice(), so the test does not spell out the device name
  // itself. The second line shows that the prefix may be in lower case.
  EXPECT_EQ(canlink::SlcanDevice("COM3"), hostserial::SerialPort::comDevice(3));
  EXPECT_EQ(canlink::SlcanDevice("com12"), hostserial::SerialPort::comDevice(12));
#ifndef _WIN32
  EXPECT_EQ(canlink::SlcanDevice("/dev/ttyACM0"), "/dev/ttyACM0");
#endif
  // COM needs a number from 1 upwards with nothing after it, and ttyACM0 without its directory is
  // not accepted as a path.
  for (const char* bad : {"", "COM", "COM0", "COMx", "ttyACM0", "COM1a"}) {
    try {
      canlink::SlcanDevice(bad);
      // ADD_FAILURE records the failure and lets the loop go on to the remaining names, where
      // FAIL() would leave the test.
      ADD_FAILURE() << "\"" << bad << "\" was taken as a port";
    } catch (const canlink::LinkError& error) {
      EXPECT_EQ(error.kind(), canlink::ErrorKind::kPort) << bad;
    }
  }
}

}  // namespace
