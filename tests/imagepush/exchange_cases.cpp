#include "exchange_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "exit_codes.h"
#include "image_fixtures.h"
#include "protocol/serial_protocol.h"

namespace imagepush_test {

using test_support::ChildResult;

namespace {

using Reaction = FakeAdapter::Reaction;
using Answer = FakeAdapter::Reaction::Answer;

// A packet is its size, its checksum and then the payload. The size counts all bytes, itself
// included, so a lone command byte gives 3, and the checksum of a one-byte payload equals that
// byte.
const Bytes kPing{0x03, 0x20, 0x20};
const Bytes kGetStatus{0x03, 0x23, 0x23};
const Bytes kReset{0x03, 0x25, 0x25};
const Bytes kAck{0xCC};
// The ACK takes the status request; the three bytes after it are the status reply, framed like a
// packet, with 0x40 for success. The PC owes one answer byte to the reply, not to the ACK.
const Bytes kAckAndSuccess{0xCC, 0x03, 0x40, 0x40};
const Bytes kAckAndNoAck{0xCC, 0x03, 0x44, 0x44};

// Where the ELF form of an image leaves a gap between its segments.
constexpr std::size_t kGapFrom = 512;
// The gap is 16 bytes, from 512 up to but not including 528. TestImage fills it and
// ImageInEachFormat cuts it out, so both must use the same bounds.
constexpr std::size_t kGapTo = 528;

}  // namespace

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// An image shorter than the gap is left as built: at 24 bytes the loop body never runs, and at 520
// bytes it fills only 512 to 519.
Bytes TestImage(std::size_t size) {
  image_fixtures::AppOptions options;
  // The stamp has to wait until the gap is filled, so the builder is told not to add it.
  options.stamped = false;
  Bytes image = image_fixtures::AppImage(size, options);
  // 0xFF where the ELF form has its gap, so every form reads the same.
  for (std::size_t i = kGapFrom; i < kGapTo && i < size; ++i) image[i] = 0xFF;
  // This must stay the last change to the image: a byte altered afterwards would no longer match
  // the stamped CRC, which is how RefusedCases makes its bad images.
  image_fixtures::ReferenceStamp(image, 2);
  return image;
}

// The caller must keep from + count within the image, as nothing is checked here. At most 252
// bytes fit: with the size, checksum and command bytes that makes 255, the largest value the size
// byte can hold.
Bytes DataPacket(const Bytes& image, std::size_t from, std::size_t count) {
  Bytes packet{static_cast<std::uint8_t>(count + 3), 0, SERIAL_CMD_SEND_DATA};
  // The checksum covers the command byte as well as the data, but not the size byte. It is summed
  // in a wider type and cut to its low 8 bits at the end.
  unsigned sum = SERIAL_CMD_SEND_DATA;
  for (std::size_t i = from; i < from + count; ++i) {
    packet.push_back(image[i]);
    sum += image[i];
  }
  packet[1] = static_cast<std::uint8_t>(sum);
  return packet;
}

GoodExchange GoodExchangeOf1000Bytes() {
  GoodExchange good;
  good.image = TestImage(1000);  // data packets of 252, 252, 252 and 244 bytes
  const Bytes& image = good.image;
  // Download: address 0x1000 and size 1000 (0x3E8), big-endian.
  const Bytes download{0x0B, 0x1C, 0x21, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03, 0xE8};
  const Bytes status = Cat({kGetStatus, kAck});  // the request, then the PC's answer to the reply
  good.fromPc = Cat({kPing, status, download, status, DataPacket(image, 0, 252), status,
                     DataPacket(image, 252, 252), status, DataPacket(image, 504, 252), status,
                     DataPacket(image, 756, 244), status, kReset, status, kPing, status});
  // Every step up to the reset, whose frame the adapter saw leave; then the
  // ping that finds the node gone from its updater.
  for (int i = 0; i < 7; ++i) good.toPc = Cat({good.toPc, kAck, kAckAndSuccess});
  good.toPc = Cat({good.toPc, kAck, kAckAndNoAck});
  good.progressLines = {
      "Ping: the node answered",
      "Download: 1000 bytes at 0x00001000 accepted",
      "Data:  20% (252 of 1000 bytes)",
      "Data:  50% (504 of 1000 bytes)",
      "Data:  70% (756 of 1000 bytes)",
      "Data: 100% (1000 of 1000 bytes)",
      "Reset: sent, the node restarts",
      "Start: the node left its updater (no answer to a ping after the reset)",
  };
  good.summaryStart =
      "Update done: 1000 bytes written at 0x00001000 in 4 data packets, every one acknowledged; ";
  return good;
}

// GoogleTest prints a parameter through this operator, so a failing case is reported by its name
// rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

// At 24 bytes the whole image fits into one data packet, which keeps the packet numbers in the
// scripts below small and fixed.
Bytes FaultCaseImage() { return TestImage(24); }

// Packet numbers of the exchange of the 24-byte image: 1 ping, 2 status,
// 3 download, 4 status, 5 data, 6 status, 7 reset, 8 status, 9 ping,
// 10 status. With a select: 1 ping, 2 status, 3 select, 4 status, then
// the pings for the boot loader.
std::vector<FaultCase> FaultCases() {
  Reaction nak;
  nak.answer = Answer::kNak;
  Reaction silent;
  silent.answer = Answer::kSilent;
  Reaction stray;
  stray.strayAnswer = 0x5A;
  Reaction noAck;
  noAck.status = SERIAL_STATUS_NO_ACK;
  Reaction unknownStatus;
  unknownStatus.status = 0x46;
  Reaction badReply;
  badReply.reply = Bytes{0x03, 0x40, 0x41};
  Reaction wrongSize;
  wrongSize.reply = Bytes{0x04, 0x40, 0x40};
  Reaction noReply;
  noReply.reply = Bytes{};
  FakeAdapter::Node staysInUpdater;
  staysInUpdater.staysInUpdater = true;
  FakeAdapter::Node answersThirdPing;
  answersThirdPing.firstAnswered = 3;
  FakeAdapter::Node neverAnswers;
  neverAnswers.firstAnswered = 1000000;
  neverAnswers.unansweredPingTakes = std::chrono::milliseconds(500);
  const std::uint8_t A = SERIAL_ACK, N = SERIAL_NAK;
  const Bytes whole{0x20, 0x23, 0x21, 0x23, 0x24, 0x23, 0x25, 0x23, 0x20, 0x23};
  const Bytes afterPing{0x21, 0x23, 0x24, 0x23, 0x25, 0x23, 0x20, 0x23};
  Reaction restarted;  // a restarted adapter: no command completed
  restarted.status = SERIAL_STATUS_NONE;
  using namespace imagepush;

  return {
      {"NakThenRetry",
       {{1, nak}},
       kExitUpdated,
       "Again: the adapter NAKed the ping packet; try 2 of 3",
       Cat({{0x20}, whole}),
       {A, A, A, A, A}},
      {"NakOnEveryTry",
       {{3, nak}, {4, nak}, {5, nak}},
       kExitNotAcknowledged,
       "the download packet was answered NAK (bad checksum) on all 3 tries",
       {0x20, 0x23, 0x21, 0x21, 0x21},
       {A}},
      {"NoAnswerByte",
       {{3, silent}},
       kExitNoAnswer,
       "no answer byte to the download packet within 2000 ms",
       {0x20, 0x23, 0x21},
       {A}},
      {"StrayAnswerIsNotResent",
       {{1, stray}},
       kExitNotAcknowledged,
       "the ping packet was answered 0x5A, neither ACK (0xCC) nor NAK (0x33)",
       {0x20},
       {}},
      // Without a select it waits for the boot loader as after one.
      {"BootLoaderAnswersTheThirdPing",
       {},
       kExitUpdated,
       "Ping: the boot loader answered after ",
       Cat({{0x20, 0x23, 0x20, 0x23}, whole}),
       {A, A, A, A, A, A, A},
       {},
       answersThirdPing},
      {"NoBootLoaderAnswersWithinTheWait",
       {},
       kExitNoBootLoader,
       "no boot loader answered a ping within 3.0 s (",
       {0x20, 0x23},  // and more pings, never a download
       {A},
       {},
       neverAnswers},
      {"NoBootLoaderWithinAShorterWait",
       {},
       kExitNoBootLoader,
       " pings, --wait sets how long); is the node in its boot loader (select it with targetpick, "
       "or with imagepush --select / --node)?",
       {0x20, 0x23},
       {A},
       {"--wait", "1000"},
       neverAnswers},
      {"NodeRefusesDownload",
       {{3, noAck}},
       kExitStatus,
       "reports SERIAL_STATUS_NO_ACK (0x44) after the download: the node refused the download",
       {0x20, 0x23, 0x21, 0x23},
       {A, A}},
      // The last answer comes after the commit: lost, it leaves the image perhaps committed.
      {"NodeRefusesLastData",
       {{5, noAck}},
       kExitStatus,
       "SERIAL_STATUS_NO_ACK (0x44) after data packet 1 of 1 (image bytes 0 to 23): the node did "
       "not acknowledge the end of the image: either its check failed, or it committed the image "
       "and the answer was lost; the image may have been committed. The node stays in its boot "
       "loader: run imagepush without --select / --node again to make sure",
       {0x20, 0x23, 0x21, 0x23, 0x24, 0x23},
       {A, A, A}},
      // Success needs the adapter's word that the reset frame left.
      {"ResetFrameNeverLeft",
       {{7, noAck}},
       kExitStatus,
       "the adapter reports SERIAL_STATUS_NO_ACK (0x44) after the reset: the reset frame did not "
       "leave the adapter, so the node may still be in its boot loader",
       {0x20, 0x23, 0x21, 0x23, 0x24, 0x23, 0x25, 0x23},
       {A, A, A, A}},
      {"AdapterRestartedBeforeTheReset",
       {{7, restarted}},
       kExitStatus,
       "SERIAL_STATUS_NONE (0x45) after the reset: the adapter restarted and has completed no "
       "command since: nothing shows that the reset frame left, so the node may still be in its "
       "boot loader",
       {0x20, 0x23, 0x21, 0x23, 0x24, 0x23, 0x25, 0x23},
       {A, A, A, A}},
      {"AdapterRestartedInTheData",
       {{5, restarted}},
       kExitStatus,
       "SERIAL_STATUS_NONE (0x45) after data packet 1 of 1 (image bytes 0 to 23): the adapter "
       "restarted and has completed no command since, so this one may never have reached the bus",
       {0x20, 0x23, 0x21, 0x23, 0x24, 0x23},
       {A, A, A}},
      {"UnknownStatus",
       {{1, unknownStatus}},
       kExitStatus,
       "the adapter reports unknown status 0x46 after the ping",
       {0x20, 0x23},
       {A}},
      {"BadReplyChecksumOnce",
       {{2, badReply}},
       kExitUpdated,
       "Again: the status reply after the ping failed its check (03 40 41); try 2 of 3",
       Cat({{0x20, 0x23, 0x23}, afterPing}),
       {N, A, A, A, A, A}},
      {"BadReplyOnEveryTry",
       {{2, badReply}, {3, wrongSize}, {4, badReply}},
       kExitBadStatusReply,
       "the status reply after the ping failed its check on all 3 tries (last: 03 40 41)",
       {0x20, 0x23, 0x23, 0x23},
       {N, N, N}},
      {"NoStatusReply",
       {{2, noReply}},
       kExitNoAnswer,
       "no status reply after the ping within 5000 ms (got 0 of 3 bytes)",
       {0x20, 0x23},
       {}},

      // After the reset the node must have left its updater.
      {"NodeStillInUpdaterAfterReset",
       {},
       kExitNotStarted,
       "the node did not start the image: its updater still answers a ping after the reset",
       whole,
       {A, A, A, A, A},
       {},
       staysInUpdater},

      // Select first, then wait for the boot loader.
      {"SelectThenWaitForTheBootLoader",
       {},
       kExitUpdated,
       "Ping: the boot loader answered after ",
       Cat({{0x20, 0x23, 0x26, 0x23, 0x20, 0x23, 0x20, 0x23, 0x20, 0x23}, afterPing}),
       {A, A, A, A, A, A, A, A, A},
       {"--node", "2"},
       answersThirdPing},
      {"SelectedNodeNeverAnswers",
       {},
       kExitNoBootLoader,
       "no boot loader answered a ping within 3.0 s of the select",
       {0x20, 0x23, 0x26, 0x23, 0x20, 0x23},  // and more pings, never a download
       {A, A, A},
       {"--select", "1F028000", "07"},
       neverAnswers},
      // A node already in its boot loader would take the image: nothing is selected.
      {"NodeAlreadyInItsBootLoader",
       {},
       kExitInBootLoader,
       "a node on this bus is already in its boot loader (it answered the ping sent before the "
       "select), and it would take the image meant for the node to be selected; nothing was "
       "selected. Update that node first with imagepush without --select / --node",
       {0x20, 0x23},
       {A},
       {"--node", "2"}},
  };
}

void CheckFaultRun(const FaultCase& c, const ChildResult& result,
                   const FakeAdapter::Transcript& line) {
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;

  Bytes commands;
  for (const Bytes& packet : line.packets) commands.push_back(packet[SERIAL_PACKET_PAYLOAD_OFFSET]);
  Bytes replyAnswers = line.replyAnswers;
  if (c.exitCode == imagepush::kExitNoBootLoader) {
    // It pings until the wait is over: at least as far as listed, never on.
    // Each unanswered ping takes 500 ms, so 3 s hold at most 7 of them
    // (after the ping and the select of a select run).
    ASSERT_GE(commands.size(), c.commands.size()) << Hex(commands);
    EXPECT_LE(commands.size(), 4u + 2 * 7) << "pinged beyond the wait: " << Hex(commands);
    EXPECT_EQ(commands.size() % 2, 0u) << Hex(commands);
    for (std::size_t i = c.commands.size(); i < commands.size(); ++i) {
      EXPECT_EQ(commands[i], i % 2 == 0 ? SERIAL_CMD_PING : SERIAL_CMD_GET_STATUS) << i;
    }
    commands.resize(c.commands.size());
    replyAnswers.resize(std::min(replyAnswers.size(), c.replyAnswers.size()));
  }
  if (c.exitCode == imagepush::kExitNotStarted) {
    // It pings again while the updater answers, until its wait is over: a
    // ping with its status request each time, every one answered, and not
    // past the wait (2 s, a ping at least every 200 ms, so at most 10).
    ASSERT_GE(commands.size(), c.commands.size()) << Hex(commands);
    EXPECT_LE(commands.size(), c.commands.size() + 2 * 10) << "pinged beyond the wait: " << Hex(commands);
    // One ping only is right when it alone outlasted the wait (a very
    // loaded machine): the tool ended 2 s or more after the reset came.
    const auto reset = std::find(commands.begin(), commands.end(), SERIAL_CMD_RESET);
    ASSERT_NE(reset, commands.end()) << Hex(commands);
    const auto afterReset = result.ended - line.packetTimes[static_cast<std::size_t>(reset - commands.begin())];
    EXPECT_TRUE(commands.size() >= c.commands.size() + 2 || afterReset >= std::chrono::seconds(2))
        << "gave up after one ping, "
        << std::chrono::duration_cast<std::chrono::milliseconds>(afterReset).count()
        << " ms after the reset: " << Hex(commands);
    for (std::size_t i = c.commands.size(); i < commands.size(); ++i) {
      EXPECT_EQ(commands[i], i % 2 == 0 ? SERIAL_CMD_PING : SERIAL_CMD_GET_STATUS) << i;
    }
    commands.resize(c.commands.size());
    replyAnswers.resize(std::min(replyAnswers.size(), c.replyAnswers.size()));
  }
  EXPECT_EQ(Hex(commands), Hex(c.commands)) << "line: " << Hex(line.fromPc);
  EXPECT_EQ(Hex(replyAnswers), Hex(c.replyAnswers));
  if (line.packets.size() > 2 &&
      line.packets[2][SERIAL_PACKET_PAYLOAD_OFFSET] == SERIAL_CMD_SELECT) {
    // --node 2 and --select 1F028000 07: hopper's identifier and the code.
    const std::uint8_t code = c.options[0] == "--node" ? 0x02 : 0x07;
    const Bytes select{0x26, 0x1F, 0x02, 0x80, 0x00, code};
    unsigned sum = 0;
    for (std::uint8_t b : select) sum += b;
    EXPECT_EQ(Hex(line.packets[2]),
              Hex(Cat({{0x08, static_cast<std::uint8_t>(sum)}, select})));
  }

  const bool updated = c.exitCode == imagepush::kExitUpdated;
  const std::string& told = updated ? result.out : result.err;
  EXPECT_NE(told.find(c.message), std::string::npos) << told;
  // A failed update never reads as a finished one.
  EXPECT_EQ(result.out.find("Update done") != std::string::npos, updated) << result.out;
  EXPECT_EQ(result.out.find("Start: the node left its updater") != std::string::npos, updated)
      << result.out;
}

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

std::vector<RefusedCase> RefusedCases() {
  using namespace imagepush;
  Bytes badCrc = TestImage(64);
  badCrc[40] ^= 0x01;
  Bytes badLength = TestImage(64);
  image_fixtures::SetWord(badLength, 4, 8);
  const Bytes good = TestImage(64);
  const std::string spoiledHex =
      image_fixtures::HexRecord(0, 0x1000, Bytes(good.begin(), good.begin() + 32)) +
      image_fixtures::HexRecord(0, 0x1020, Bytes(good.begin() + 32, good.end()), 1) +
      image_fixtures::HexRecord(1, 0, {});
  const Bytes elf = image_fixtures::ElfFile({{0x1000, 0, good}});
  const std::vector<std::string> plain{"{port}", "{image}"};

  return {
      {"NoArguments", "", {}, {}, kExitUsage, "PORT and IMAGE are needed"},
      {"LowerCasePort", "app.bin", good, {"com3", "{image}"}, kExitUsage, "not a serial port: com3"},
      {"UnalignedAddress", "app.bin", good, {"{port}", "{image}", "--address", "0x1002"},
       kExitUsage, "--address must be a multiple of 4: 0x1002"},
      {"MissingImage", "", {}, {"{port}", "missing.bin"}, kExitImageUnreadable,
       "cannot read missing.bin"},
      {"EmptyImage", "empty.bin", {}, plain, kExitImageInvalid, "the image is empty"},
      {"ImageTooLarge", "large.bin", Cat({good, Bytes(0x3F004 - good.size(), 0xA5)}), plain,
       kExitImageInvalid, "past the end of flash at 0x00040000"},

      // Images the boot loader could never start go nowhere.
      {"AddressOtherThan1000", "app.bin", good, {"{port}", "{image}", "--address", "0x2000"},
       kExitImageInvalid, "the boot loader starts only an application at 0x00001000"},
      {"AddressZero", "app.bin", good, {"{port}", "{image}", "--address", "0x0"},
       kExitImageInvalid, "below the application area at 0x00001000"},
      {"Address800", "app.bin", good, {"{port}", "{image}", "--address", "0x800"},
       kExitImageInvalid, "below the application area"},
      {"AddressFFC", "app.bin", good, {"{port}", "{image}", "--address", "0xFFC"},
       kExitImageInvalid, "below the application area"},
      {"SixtyFourZeroBytes", "zero.bin", Bytes(64, 0), plain, kExitImageInvalid,
       "the stack pointer word does not point into SRAM (stack pointer 0x00000000"},
      {"FourByteImage", "word.bin", Bytes{0x00, 0x80, 0x00, 0x20}, plain, kExitImageInvalid,
       "too short for the stack pointer and reset vector words"},

      // The boot loader refuses an image whose CRC header does not check out.
      {"CrcDoesNotMatch", "flipped.bin", badCrc, plain, kExitImageInvalid, "holds CRC 0x"},
      {"LengthShortOfHeader", "short.bin", badLength, plain, kExitImageInvalid,
       "CRC header at word 2 holds length 8"},

      // Files read by their content, refused with where the fault is.
      {"HexRecordChecksum", "app.hex", image_fixtures::TextBytes(spoiledHex), plain,
       kExitImageInvalid, "app.hex line 2: checksum"},
      {"BinaryNamedHex", "app.hex", good, plain, kExitImageInvalid,
       "named like an Intel HEX file, but it does not start with a ':' record"},
      {"AddressForAnElfFile", "app.elf", elf, {"{port}", "{image}", "--address", "0x1000"},
       kExitUsage, "carries its own addresses; --address is for raw binaries only"},

      // Select forms.
      {"SelectIdentifierWiderThan29Bits", "app.bin", good,
       {"--select", "0x3F028000", "02", "{port}", "{image}"}, kExitUsage,
       "a hex CAN identifier of 29 bits"},
      {"SelectWithTrailingText", "app.bin", good,
       {"--select", "1F028000zz", "{port}", "{image}"}, kExitUsage,
       "a hex CAN identifier of 29 bits"},
      {"SelectOfTheAdapterItself", "app.bin", good,
       {"--select", "0xFFFFFFFF", "0x00", "{port}", "{image}"}, kExitUsage, "use targetpick"},
      {"NodeCodeTooLarge", "app.bin", good, {"--node", "256", "{port}", "{image}"}, kExitUsage,
       "--node takes a select code from 0 to 255"},
      {"SelectAndNode", "app.bin", good,
       {"--select", "1F028000", "--node", "3", "{port}", "{image}"}, kExitUsage,
       "--select or --node given twice"},
  };
}

std::vector<std::pair<std::string, Bytes>> ImageInEachFormat(const Bytes& image) {
  // The image must reach beyond the gap, or the second ELF segment would have no bytes; 529 is the
  // smallest size accepted.
  if (image.size() <= kGapTo) throw std::invalid_argument("ImageInEachFormat: image too small");
  for (std::size_t i = kGapFrom; i < kGapTo; ++i) {
    // The ELF file leaves these bytes out, so any other value here would be lost in that form and
    // the three files would no longer describe the same image.
    if (image[i] != 0xFF) throw std::invalid_argument("ImageInEachFormat: no gap of 0xFF");
  }
  const Bytes code(image.begin(), image.begin() + kGapFrom);
  // For 1000 bytes this leaves 512 bytes of code and 472 of data. The second segment is placed at
  // 0x1000 + 528 = 0x1210, which keeps the data at its offset in the flat image.
  const Bytes data(image.begin() + kGapTo, image.end());
  return {
      {"app.bin", image},
      {"app.hex", image_fixtures::TextBytes(image_fixtures::HexFile(0x1000, image))},
      {"app.elf", image_fixtures::ElfFile({{0x1000, 0, code},
                                           {0x1000 + static_cast<std::uint32_t>(kGapTo),
                                            0x20000000, data, 256}})},
  };
}

}  // namespace imagepush_test
