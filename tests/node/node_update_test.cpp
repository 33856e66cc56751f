// Updates over CAN as the relay adapter relays them: the whole exchange, the
// image check, and every frame the updater must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "image_fixtures.h"
#include "node_bench.h"
#include "protocol/can_update.h"

namespace node_test {
namespace {

using test_support::NodeBench;
using test_support::WordBytes;
using bench::FlashOperation;
using bench::picosFromMillis;
using bench::picosFromSeconds;

// Every test: nothing below 0x1000 was ever erased or programmed.
class NodeUpdate : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const FlashOperation& op : node.flashCtrl().operations()) {
      EXPECT_GE(op.address, 0x1000u) << "flash operation on the boot loader";
      EXPECT_NE(op.kind, FlashOperation::Kind::MassErase);
    }
  }
  // A node whose updater runs: from reset with an erased application area.
  void startInUpdater() {
    node.powerOn();
    ASSERT_TRUE(node.awaitUpdater());
  }
  // hopper running, then handed over by the select frame.
  void startFromHopper() {
    node.hopperImage().install(node.board().chip());
    node.powerOn();
    node.runFor(picosFromMillis(100));
    node.select(2);
    ASSERT_TRUE(node.awaitUpdater());
  }

  NodeBench node;
};

TEST_F(NodeUpdate, WholeUpdateWritesTheImageAndTheNodeStartsIt) {
  startFromHopper();
  // Five pages and a bit: several erases, and packets that end mid-frame.
  const bench::AppImage beacon = node.beaconImage(0x1404);
  node.flashCtrl().clearOperations();

  ASSERT_EQ(node.update(beacon), UPDATE_ACK_SUCCESS);
  EXPECT_TRUE(beacon.inFlash(node.flash())) << "flash holds the image byte for byte";

  // Before the first erase the old stack pointer loses bit 29 (hopper's
  // image stops being startable in one single-bit step); the data words in
  // order; then the reset vector, and the stack pointer with its top bits
  // still set before the finished word.
  const std::vector<FlashOperation> programs = node.flashCtrl().wordPrograms();
  ASSERT_EQ(programs.size(), beacon.size() / 4 + 2);
  EXPECT_EQ(programs[0].address, 0x1000u);
  EXPECT_EQ(programs[0].value, node.hopperImage().word(0) & ~0x20000000u);
  for (std::size_t i = 1; i + 3 < programs.size(); ++i) {
    ASSERT_EQ(programs[i].address, 0x1004u + 4 * i) << "data words in order, vectors held back";
  }
  const std::size_t n = programs.size();
  EXPECT_EQ(programs[n - 3].address, 0x1004u);
  EXPECT_EQ(programs[n - 3].value, beacon.word(1));
  EXPECT_EQ(programs[n - 2].address, 0x1000u);
  EXPECT_EQ(programs[n - 2].value, beacon.word(0) | 0xFFF00000u);
  EXPECT_EQ(programs[n - 1].address, 0x1000u);
  EXPECT_EQ(programs[n - 1].value, beacon.word(0));

  node.reset();
  node.runFor(picosFromMillis(50));
  EXPECT_TRUE(node.beaconStarted().has_value()) << node.board().halted().value_or("");
  EXPECT_FALSE(node.board().halted().has_value()) << *node.board().halted();
}

TEST_F(NodeUpdate, PagesAreErasedOneAtATimeAsTheDataReachThem) {
  startInUpdater();
  const bench::AppImage beacon = node.beaconImage(0x0C08);
  node.flashCtrl().clearOperations();

  // Nothing is erased before the image's vector words have arrived.
  ASSERT_EQ(node.download(0x1000, beacon.size()), UPDATE_ACK_SUCCESS);
  EXPECT_TRUE(node.flashCtrl().operations().empty());

  // Frame by frame, when each was sent and answered. The controller works
  // behind the answers, so an erase is seen by when it started.
  struct Sent {
    std::uint32_t offset;
    bench::Picos sent, answered;
  };
  std::vector<Sent> frames;
  for (std::uint32_t done = 0; done < beacon.size(); done += 8) {
    const bench::Picos sent = node.now();
    const auto answer = node.sendData(
        std::vector<std::uint8_t>(beacon.bytes().begin() + done, beacon.bytes().begin() + done + 8));
    ASSERT_EQ(answer, UPDATE_ACK_SUCCESS) << "frame at offset " << done;
    frames.push_back({done, sent, node.now()});
  }
  node.runFor(picosFromMillis(50));  // what the last answers left queued

  // Each page is erased once, started while the frame carrying its first
  // byte was handled: never ahead of the data, never twice.
  std::vector<std::uint32_t> erased;
  for (const FlashOperation& op : node.flashCtrl().operations()) {
    if (op.kind != FlashOperation::Kind::PageErase) continue;
    erased.push_back(op.address);
    const auto frame = std::find_if(frames.begin(), frames.end(),
                                    [&](const Sent& f) { return op.started >= f.sent && op.started <= f.answered; });
    ASSERT_NE(frame, frames.end()) << "erase of " << op.address << " started between frames";
    // The first page's first word written comes with the second frame:
    // the first brings only the vector words, which are held back.
    const std::uint32_t firstWritten = op.address == 0x1000 ? 8 : op.address - 0x1000;
    EXPECT_EQ(frame->offset, firstWritten) << "page " << op.address << " erased when its first word arrived";
  }
  EXPECT_EQ(erased, (std::vector<std::uint32_t>{0x1000, 0x1400, 0x1800, 0x1C00}));
}

TEST_F(NodeUpdate, ImageWithAGoodCrcHeaderIsAccepted) {
  startInUpdater();
  const bench::AppImage beacon = node.beaconImage(0x0800, 4);
  ASSERT_EQ(node.update(beacon), UPDATE_ACK_SUCCESS);
  node.reset();
  node.runFor(picosFromMillis(50));
  EXPECT_TRUE(node.beaconStarted().has_value());
}

TEST_F(NodeUpdate, WrongCrcWordKeepsTheNodeInTheUpdater) {
  startFromHopper();
  bench::AppImage beacon = node.beaconImage(0x0800, 4);
  beacon.setWord(7, beacon.word(7) ^ 0x00010000);  // the CRC word
  node.flashCtrl().clearOperations();

  EXPECT_EQ(node.update(beacon), UPDATE_ACK_BAD_IMAGE);
  EXPECT_EQ(node.acks().back().frame.dataBytes(), 2u);
  EXPECT_EQ(node.acks().back().frame.data[1], 4) << "the check's result: CRC differs";
  EXPECT_EQ(node.flash().word(0x1000), 0xFFFFFFFFu);
  EXPECT_EQ(node.flash().word(0x1004), 0xFFFFFFFFu);
  for (const FlashOperation& op : node.flashCtrl().wordPrograms()) {
    if (op.address < 0x1008u) {
      // Only the old stack pointer's invalidation before the first erase.
      EXPECT_EQ(op.address, 0x1000u);
      EXPECT_EQ(op.value & 0x20000000u, 0u) << "the vector words were never made startable";
    }
  }

  node.reset();
  EXPECT_TRUE(node.awaitUpdater());
  EXPECT_FALSE(node.beaconStarted().has_value());
  // A good image then goes in as usual.
  const bench::AppImage good = node.beaconImage(0x0800, 4);
  ASSERT_EQ(node.update(good), UPDATE_ACK_SUCCESS);
  node.reset();
  node.runFor(picosFromMillis(50));
  EXPECT_TRUE(node.beaconStarted().has_value());
}

TEST_F(NodeUpdate, DownloadsOutsideTheApplicationAreaAreRefusedAndFlashIsUnchanged) {
  struct Case {
    const char* what;
    std::uint32_t address;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"aimed at the boot loader", 0x0800, 0x100},
      {"starting below 0x1000", 0x0FFC, 0x10},
      {"running past the end of flash", 0x3FC00, 0x800},
      {"the whole area and one word more", 0x1000, 0x3F004},
      {"starting at the end of flash", 0x40000, 4},
      {"wrapping around the address space", 0xFFFFF000, 0x2000},
      {"start not word aligned", 0x1002, 0x100},
      {"one word: no reset vector", 0x1000, 4},
      {"empty", 0x1000, 0},
      {"above 0x1000, where no image starts", 0x1400, 0x100},
      {"the last two words of flash", 0x3FFF8, 8},
  };
  startFromHopper();
  const std::vector<std::uint8_t> before(node.flash().at(0), node.flash().at(0) + node.flash().size());
  node.flashCtrl().clearOperations();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(node.download(c.address, c.size), UPDATE_ACK_BAD_RANGE);
  }
  EXPECT_EQ(node.sendData({1, 2, 3, 4}), UPDATE_ACK_NO_DOWNLOAD) << "a refused download takes no data";
  EXPECT_TRUE(node.flashCtrl().operations().empty());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), node.flash().at(0))) << "flash unchanged";
}

// An image whose vector words fail the boot loader's check could never
// start: it is refused in its first frame, before anything is erased, and
// the old application still runs after a reset.
TEST_F(NodeUpdate, ImagesThatCouldNeverStartAreRefusedBeforeAnythingIsErased) {
  struct Case {
    const char* what;
    std::uint32_t stackPointer;
    std::uint32_t resetVector;
  };
  const Case cases[] = {
      {"erased stack pointer", 0xFFFFFFFF, 0x00001101},
      {"stack pointer below SRAM", 0x1FFFFFF0, 0x00001101},
      {"stack pointer above 0x200FFFFF", 0x20100000, 0x00001101},
      {"a CRC header's marker as stack pointer", 0xFF01FF02, 0xFF03FF04},
      {"erased reset vector", 0x20008000, 0xFFFFFFFF},
      {"even reset vector", 0x20008000, 0x00001100},
      {"reset vector above 1 MB", 0x20008000, 0x00100001},
  };
  startFromHopper();
  node.flashCtrl().clearOperations();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(node.download(0x1000, 0x800), UPDATE_ACK_SUCCESS);
    std::vector<std::uint8_t> first = WordBytes(c.stackPointer);
    const std::vector<std::uint8_t> vector = WordBytes(c.resetVector);
    first.insert(first.end(), vector.begin(), vector.end());
    EXPECT_EQ(node.sendData(first), UPDATE_ACK_BAD_VECTORS);
    EXPECT_EQ(node.sendData({1, 2, 3, 4, 5, 6, 7, 8}), UPDATE_ACK_NO_DOWNLOAD) << "the download has ended";
  }
  EXPECT_TRUE(node.flashCtrl().operations().empty()) << "nothing erased or programmed";
  EXPECT_TRUE(node.hopperImage().inFlash(node.flash()));

  node.reset();
  node.runFor(picosFromMillis(100));
  ASSERT_FALSE(node.board().halted().has_value()) << *node.board().halted();
  node.select(2);
  EXPECT_TRUE(node.awaitUpdater()) << "hopper ran again and handed over";
}

TEST_F(NodeUpdate, DownloadsAtTheEdgesOfTheApplicationAreaAreAccepted) {
  startInUpdater();
  EXPECT_EQ(node.download(0x1000, 8), UPDATE_ACK_SUCCESS) << "the two vector words";
  EXPECT_EQ(node.download(0x1000, 0x3F000), UPDATE_ACK_SUCCESS) << "all of the area";
  EXPECT_EQ(node.sendData({0x00, 0x80, 0x00, 0x20, 0x01, 0x11, 0x00, 0x00}), UPDATE_ACK_SUCCESS);
  EXPECT_EQ(node.sendData({1, 2, 3, 4, 5, 6, 7, 8}), UPDATE_ACK_SUCCESS);
  node.runFor(picosFromMillis(20));  // the erase and program behind the answers
  EXPECT_EQ(node.flash().word(0x1008), 0x04030201u);
  EXPECT_EQ(node.flash().word(0x1000), 0xFFFFFFFFu);
}

TEST_F(NodeUpdate, DataAndCommandFramesTheUpdaterRefuses) {
  startInUpdater();
  EXPECT_EQ(node.sendData({1, 2, 3, 4}), UPDATE_ACK_NO_DOWNLOAD) << "data before any download";

  bench::CanFrame shortDownload = bench::CanFrame::extendedId(0x1F020040, {0x00, 0x10, 0x00, 0x00});
  const auto shortAnswer = node.exchange(shortDownload);
  ASSERT_TRUE(shortAnswer.has_value());
  EXPECT_EQ(shortAnswer->data[0], UPDATE_ACK_BAD_LENGTH) << "download with four bytes";

  ASSERT_EQ(node.download(0x1000, 12), UPDATE_ACK_SUCCESS);
  EXPECT_EQ(node.sendData({}), UPDATE_ACK_BAD_LENGTH) << "data frame without data";
  EXPECT_EQ(node.ping(), UPDATE_ACK_SUCCESS) << "a ping leaves the download alone";
  EXPECT_EQ(node.sendData({0x00, 0x80, 0x00, 0x20, 0x01, 0x11, 0x00, 0x00}), UPDATE_ACK_SUCCESS);
  EXPECT_EQ(node.sendData({9, 9, 9, 9, 9}), UPDATE_ACK_OVERRUN) << "five bytes where four remain";
  // Twelve bytes hold no CRC header: committed on the vector words alone.
  EXPECT_EQ(node.sendData({0xAA, 0xBB, 0xCC, 0xDD}), UPDATE_ACK_SUCCESS) << "the download's end";
  EXPECT_EQ(node.sendData({1}), UPDATE_ACK_NO_DOWNLOAD) << "data after the download ended";

  EXPECT_EQ(node.flash().word(0x1000), 0x20008000u);
  EXPECT_EQ(node.flash().word(0x1004), 0x00001101u);
  EXPECT_EQ(node.flash().word(0x1008), 0xDDCCBBAAu);
}

TEST_F(NodeUpdate, RemoteFramesWithCommandIdentifiersAreNotTakenForCommands) {
  startInUpdater();
  const bench::AppImage beacon = node.beaconImage(0x0800);
  beacon.bind(node.board().chip());
  ASSERT_EQ(node.download(0x1000, beacon.size()), UPDATE_ACK_SUCCESS);
  const std::vector<std::uint8_t>& bytes = beacon.bytes();
  ASSERT_EQ(node.sendData(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8)), UPDATE_ACK_SUCCESS);

  // Each would find the bytes of the last data frame in the receive object:
  // a second copy of them, a download to 0x20008000, a reset.
  const std::size_t acks = node.acks().size();
  for (const std::uint32_t id : {UPDATE_MSG_PING, UPDATE_MSG_DOWNLOAD, UPDATE_MSG_SEND_DATA, UPDATE_MSG_RESET}) {
    node.bus().send(bench::CanFrame::remoteRequest(id, true, id == UPDATE_MSG_DOWNLOAD || id == UPDATE_MSG_SEND_DATA ? 8 : 0));
    node.runFor(picosFromMillis(20));
  }
  EXPECT_EQ(node.acks().size(), acks) << "no remote frame is answered";

  const std::vector<std::uint8_t> answers = node.sendPacket(bytes.data() + 8, beacon.size() - 8);
  ASSERT_EQ(answers, std::vector<std::uint8_t>((beacon.size() - 8) / 8, UPDATE_ACK_SUCCESS));
  EXPECT_TRUE(beacon.inFlash(node.flash()));
  node.reset();
  node.runFor(picosFromMillis(50));
  EXPECT_TRUE(node.beaconStarted().has_value()) << node.board().halted().value_or("");
}

TEST_F(NodeUpdate, NoDownloadSurvivesAReset) {
  startInUpdater();
  ASSERT_EQ(node.download(0x1000, 0x100), UPDATE_ACK_SUCCESS);
  ASSERT_EQ(node.sendData({0x00, 0x80, 0x00, 0x20, 0x01, 0x11, 0x00, 0x00}), UPDATE_ACK_SUCCESS);
  node.reset();
  ASSERT_TRUE(node.awaitUpdater());
  EXPECT_EQ(node.sendData({1, 2, 3, 4}), UPDATE_ACK_NO_DOWNLOAD);
}

TEST_F(NodeUpdate, ANewDownloadStartsAfresh) {
  startInUpdater();
  const bench::AppImage first = node.beaconImage(0x0800, std::nullopt, 1);
  ASSERT_EQ(node.download(0x1000, first.size()), UPDATE_ACK_SUCCESS);
  ASSERT_EQ(node.sendPacket(first.bytes().data(), 0x600).back(), UPDATE_ACK_SUCCESS);
  // The PC gives up and starts again with another image.
  const bench::AppImage second = node.beaconImage(0x0800, 4, 2);
  ASSERT_EQ(node.update(second), UPDATE_ACK_SUCCESS);
  EXPECT_TRUE(second.inFlash(node.flash()));
}

// A page that fails its erase or a program: the controller works behind the
// answers, so the fault comes with a later frame's answer, at the latest the
// last one, and the download ends there; the image is never committed.
TEST_F(NodeUpdate, AFlashFaultBehindTheAnswersEndsTheDownload) {
  for (const std::uint32_t failing : {0x1400u, 0x1C00u}) {
    SCOPED_TRACE("failing page " + std::to_string(failing));
    NodeBench fresh;
    fresh.powerOn();
    ASSERT_TRUE(fresh.awaitUpdater());
    const bench::AppImage beacon = fresh.beaconImage(0x0C08);
    fresh.flashCtrl().setFailingPage(failing);
    ASSERT_EQ(fresh.download(0x1000, beacon.size()), UPDATE_ACK_SUCCESS);

    std::uint32_t done = 0;
    std::optional<std::uint8_t> answer;
    for (; done < beacon.size(); done += 8) {
      answer = fresh.sendData(
          std::vector<std::uint8_t>(beacon.bytes().begin() + done, beacon.bytes().begin() + done + 8));
      ASSERT_TRUE(answer.has_value()) << "no answer to the frame at offset " << done;
      if (*answer != UPDATE_ACK_SUCCESS) break;
    }
    EXPECT_EQ(answer, UPDATE_ACK_FLASH_ERROR) << "answer to the frame at offset " << done;
    EXPECT_GE(done, failing - 0x1000) << "a fault answered before its page was reached";
    EXPECT_EQ(fresh.sendData({1, 2, 3, 4}), UPDATE_ACK_NO_DOWNLOAD) << "the download ended with the fault";

    fresh.reset();
    fresh.runFor(picosFromMillis(50));
    EXPECT_FALSE(fresh.beaconStarted().has_value()) << "an image with a failed page started";

    // The page mends (another part, in real life): a fresh update succeeds.
    fresh.flashCtrl().setFailingPage(std::nullopt);
    ASSERT_TRUE(fresh.awaitUpdater());
    ASSERT_EQ(fresh.update(beacon), UPDATE_ACK_SUCCESS);
    EXPECT_TRUE(beacon.inFlash(fresh.flash()));
  }
}

// Writes a CRC header at word k with image length L, its CRC word the
// standard CRC-32 of the image's first L bytes without the CRC word.
void PutCrcHeader(bench::AppImage& image, std::uint32_t k, std::uint32_t length) {
  image.setWord(k, 0xFF01FF02);
  image.setWord(k + 1, 0xFF03FF04);
  image.setWord(k + 2, length);
  std::vector<std::uint8_t> covered(image.bytes().begin(), image.bytes().begin() + length);
  covered.erase(covered.begin() + 4 * (k + 3), covered.begin() + 4 * (k + 4));
  image.setWord(k + 3, image_fixtures::ReferenceCrc32(covered, 0, covered.size()) ^ 0xFFFFFFFF);
}

void FlipBit(bench::AppImage& image, std::uint32_t byte, unsigned bit) {
  const std::uint32_t index = byte / 4;
  image.setWord(index, image.word(index) ^ (1u << (8 * (byte % 4) + bit)));
}

// The check runs as the data arrive; the last frame's answer carries its
// result. Several downloads in a row: each starts the check afresh.
TEST_F(NodeUpdate, TheLastFrameCarriesTheResultOfTheImageCheck) {
  constexpr std::uint32_t kSize = 0x480;  // room for a header at word 256
  struct Case {
    const char* what;
    std::function<void(bench::AppImage&)> make;
    std::uint8_t result;  // of the image check: only 0 is accepted
  };
  const Case cases[] = {
      {"header right after the vector words", [](bench::AppImage& i) { PutCrcHeader(i, 2, kSize); }, 0},
      {"header at a middle word", [](bench::AppImage& i) { PutCrcHeader(i, 100, kSize); }, 0},
      {"header at word 256", [](bench::AppImage& i) { PutCrcHeader(i, 256, kSize); }, 0},
      {"length short of the download, bytes past it changed",
       [](bench::AppImage& i) {
         PutCrcHeader(i, 10, 0x203);
         FlipBit(i, 0x203, 0);
         FlipBit(i, 0x400, 5);
       },
       0},
      {"no header: the vector check alone", [](bench::AppImage&) {}, 0},
      {"flipped bit in the held stack pointer word",
       [](bench::AppImage& i) {
         PutCrcHeader(i, 100, kSize);
         FlipBit(i, 2, 3);
       },
       4},
      {"flipped bit in the length word, shorter",
       [](bench::AppImage& i) {
         PutCrcHeader(i, 100, kSize);
         FlipBit(i, 4 * 102, 7);
       },
       4},
      {"flipped bit in the length word, past the download",
       [](bench::AppImage& i) {
         PutCrcHeader(i, 100, kSize);
         FlipBit(i, 4 * 102 + 1, 4);
       },
       3},
      {"flipped bit after the header",
       [](bench::AppImage& i) {
         PutCrcHeader(i, 100, kSize);
         FlipBit(i, 0x47F, 7);
       },
       4},
      {"wrong CRC word",
       [](bench::AppImage& i) {
         PutCrcHeader(i, 100, kSize);
         i.setWord(103, i.word(103) + 1);
       },
       4},
  };
  startInUpdater();
  std::uint32_t seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bench::AppImage image = node.beaconImage(kSize, std::nullopt, seed++);
    c.make(image);
    const bool accepted = c.result == 0;

    EXPECT_EQ(node.update(image), accepted ? UPDATE_ACK_SUCCESS : UPDATE_ACK_BAD_IMAGE);
    if (accepted) {
      EXPECT_TRUE(image.inFlash(node.flash())) << "held words programmed";
    } else {
      ASSERT_EQ(node.acks().back().frame.dataBytes(), 2u);
      EXPECT_EQ(node.acks().back().frame.data[1], c.result);
      EXPECT_EQ(node.flash().word(0x1000), 0xFFFFFFFFu);
      EXPECT_EQ(node.flash().word(0x1004), 0xFFFFFFFFu);
    }
  }
}

}  // namespace
}  // namespace node_test
