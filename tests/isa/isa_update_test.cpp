// Whole updates on the real images: flashgate with hopper at 0x1000 takes
// pulsar's application image over CAN from a test node that plays the relay
// adapter, and then runs it from flash; a damaged image is refused; and the
// boot loader's stack through a whole update stays within its 256 bytes and
// within the bound the arm build's stack check computed.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "chip/flash_ctrl.h"
#include "chip/scs.h"
#include "imagefile/elf.h"
#include "isa/engine_buffer.h"
#include "isa/engine_pages.h"
#include "isa/stack_bound.h"
#include "isa/update_driver.h"
#include "isa_bench.h"
#include "protocol/can_update.h"

namespace {

using bench::picosFromMillis;
using bench::picosFromSeconds;
using bench::UpdateDriver;
using isatest::IsaBench;
using Status = UpdateDriver::UpdateResult::Status;

constexpr std::uint32_t kAppStart = 0x1000;
constexpr std::uint32_t kGateCopyEnd = 0x20001000;  // the boot loader's SRAM copy lies below

bool inGateCopy(std::uint32_t pc) { return pc >= 0x20000000 && pc < kGateCopyEnd; }

std::vector<std::uint8_t> flashRange(bench::IsaBoard& board, std::uint32_t from, std::uint32_t size) {
  const std::uint8_t* base = board.chip().flash().at(from);
  return std::vector<std::uint8_t>(base, base + size);
}

// The node from power on: flashgate and hopper, hopper handed over to the
// updater by the select frame.
class IsaUpdateTest : public ::testing::Test {
 protected:
  IsaBench b;
  UpdateDriver driver{b.board, b.bus, isatest::kBoardNode};
  std::vector<std::uint8_t> pulsar = imagefile::ReadFileBytes(isatest::image("pulsar_app.bin"));
  std::vector<std::uint8_t> bootLoader;

  void SetUp() override {
    b.start({"flashgate.elf", "hopper.elf"});
    bootLoader = flashRange(b.board, 0, kAppStart);
    b.board.runFor(picosFromMillis(100));
    ASSERT_TRUE(driver.selectAndReachUpdater(2)) << "hopper did not hand over:\n" << b.candump();
  }

  // Frames with identifier 1 (pulsar's counter) the node got through.
  std::size_t counterFrames() const {
    std::size_t n = 0;
    for (const bench::BusRecord& r : b.delivered()) n += !r.frame.extended && r.frame.id == 1;
    return n;
  }

  // Resets the node and runs it for `span`.
  void resetAndRun(bench::Picos span) {
    ASSERT_TRUE(driver.reset()) << "reset frame not delivered";
    b.board.runFor(span);
  }
};

TEST_F(IsaUpdateTest, WholeUpdateThenResetRunsTheNewImageFromFlash) {
  std::vector<std::uint32_t> pcs;
  driver.onAnswer([&](const UpdateDriver::Answer&) { pcs.push_back(b.board.stats().pc); });
  const UpdateDriver::UpdateResult result = driver.update(pulsar);
  ASSERT_EQ(result.status, Status::Accepted)
      << "answer " << int(result.answer.code) << "/" << int(result.answer.detail) << " at offset " << result.offset;
  EXPECT_EQ(pcs.size(), 1 + (pulsar.size() + 7) / 8) << "one answer for the download and each data frame";
  const auto outside = std::find_if(pcs.begin(), pcs.end(), [](std::uint32_t pc) { return !inGateCopy(pc); });
  EXPECT_EQ(outside, pcs.end()) << "the updater ran outside its SRAM copy: pc 0x" << std::hex << *outside;

  const std::size_t consoleBefore = b.console().size();
  resetAndRun(picosFromMillis(2500));
  EXPECT_FALSE(b.board.halted());
  EXPECT_EQ(b.board.chip().scs().vtor(), kAppStart) << "the boot loader started the application";
  EXPECT_GE(counterFrames(), 2u) << "pulsar's counting frames:\n" << b.candump();
  const std::string console = b.console().substr(consoleBefore);
  EXPECT_NE(console.find("Sending msg: 0x00 00 00 00"), std::string::npos) << console;
  EXPECT_NE(console.find("total count = 2"), std::string::npos) << console;

  EXPECT_EQ(flashRange(b.board, kAppStart, static_cast<std::uint32_t>(pulsar.size())), pulsar)
      << "the image in flash differs from the one sent";
  EXPECT_EQ(flashRange(b.board, 0, kAppStart), bootLoader) << "flash below 0x1000 changed";
}

TEST_F(IsaUpdateTest, DamagedImageIsRefusedAndTheNodeStaysInItsUpdater) {
  // One byte flipped on its way, far from the header and the vector words.
  std::vector<std::uint8_t> damaged = pulsar;
  damaged[damaged.size() / 2] ^= 0x5A;
  const UpdateDriver::UpdateResult refused = driver.update(damaged);
  ASSERT_EQ(refused.status, Status::Refused);
  EXPECT_EQ(refused.answer.code, UPDATE_ACK_BAD_IMAGE);
  EXPECT_EQ(refused.answer.detail, 4u) << "the check's result: CRC differs";
  EXPECT_EQ(refused.offset, (pulsar.size() - 1) / 8 * 8) << "refused at the last frame";

  // Still the updater, before and after a reset; the image never ran.
  ASSERT_TRUE(driver.ping().has_value()) << "no answer to a ping after the refusal";
  resetAndRun(picosFromMillis(500));
  EXPECT_TRUE(inGateCopy(b.board.stats().pc)) << std::hex << b.board.stats().pc;
  EXPECT_EQ(b.board.chip().scs().vtor(), 0x20000000u);
  const std::optional<UpdateDriver::Answer> ping = driver.ping();
  ASSERT_TRUE(ping.has_value()) << "the updater does not answer after the reset";
  EXPECT_EQ(ping->code, UPDATE_ACK_SUCCESS);
  EXPECT_EQ(counterFrames(), 0u) << "the damaged image ran";

  // A good update now goes through.
  ASSERT_EQ(driver.update(pulsar).status, Status::Accepted);
  resetAndRun(picosFromMillis(1500));
  EXPECT_GE(counterFrames(), 1u) << b.candump();
  EXPECT_EQ(flashRange(b.board, 0, kAppStart), bootLoader) << "flash below 0x1000 changed";
}

TEST_F(IsaUpdateTest, BootLoaderStackThroughAWholeUpdateFitsItsStackAndTheStaticBound) {
  ASSERT_EQ(driver.update(pulsar).status, Status::Accepted);
  const imagefile::ElfContents gate = imagefile::ReadElfFile(isatest::image("flashgate.elf"));
  const std::uint32_t top = gate.symbols.at("__STACK_TOP");
  const std::uint32_t bottom = gate.symbols.at("__stack");
  const std::uint32_t lowest = b.board.stats().lowestSp;
  ASSERT_EQ(top - bottom, 256u);
  // hopper's stack lies at the top of SRAM: the deepest point is the boot loader's.
  ASSERT_GE(lowest, bottom) << "below the boot loader's stack section";
  ASSERT_LT(lowest, top);
  const std::uint32_t depth = top - lowest;

  const bench::StackBound bound = bench::flashgateStackBound(isatest::image("flashgate.elf"));
  EXPECT_EQ(bound.stackBytes, 256u);
  EXPECT_LE(depth + bound.margin, bound.stackBytes) << "room for an exception frame left";
  EXPECT_LE(depth, bound.worstChain) << "the run went deeper than the static bound:\n" << bound.report;
  ::testing::Test::RecordProperty("flashgate_stack_bytes", static_cast<int>(depth));
  ::testing::Test::RecordProperty("flashgate_stack_bound", static_cast<int>(bound.worstChain));
}

// An application that hands over from thread mode on the process stack
// (a kernel's task), its stack inside the SRAM the boot loader copies itself
// into: the updater runs on the boot loader's own stack, and updates.
TEST(IsaHandOverTest, FromTheProcessStackTheUpdaterRunsOnItsOwnStack) {
  IsaBench b;
  UpdateDriver driver(b.board, b.bus, isatest::kBoardNode);
  b.start({"flashgate.elf", "psp_handover.elf"});
  const imagefile::ElfContents gate = imagefile::ReadElfFile(isatest::image("flashgate.elf"));
  const std::uint32_t top = gate.symbols.at("__STACK_TOP");
  const std::uint32_t bottom = gate.symbols.at("__stack");
  std::vector<std::uint32_t> stackPointers;
  driver.onAnswer([&](const UpdateDriver::Answer&) { stackPointers.push_back(b.board.coreRegister(13)); });

  b.board.runFor(picosFromMillis(20));
  const std::optional<UpdateDriver::Answer> ping = driver.ping();
  ASSERT_TRUE(ping.has_value()) << "the updater does not answer; pc 0x" << std::hex << b.board.stats().pc << " "
                                << b.board.halted().value_or("");
  const std::vector<std::uint8_t> pulsar = imagefile::ReadFileBytes(isatest::image("pulsar_app.bin"));
  const UpdateDriver::UpdateResult result = driver.update(pulsar);
  ASSERT_EQ(result.status, Status::Accepted)
      << "answer " << int(result.answer.code) << "/" << int(result.answer.detail) << " at offset " << result.offset;
  for (const std::uint32_t sp : stackPointers) {
    ASSERT_TRUE(sp >= bottom && sp < top) << "the updater runs on sp 0x" << std::hex << sp << ", not in its stack 0x"
                                          << bottom << "-0x" << top;
  }
  ASSERT_TRUE(driver.reset());
  b.board.runFor(picosFromMillis(1500));
  EXPECT_NE(b.console().find("Sending msg: 0x00 00 00 00"), std::string::npos) << b.console();
}

// Images as other tools and builds send them: without a CRC header (an
// application with ordinary start-up code), and of a size that is not a
// whole number of words, whose last word the node fills up with 0xFF.
TEST(IsaUpdateFormsTest, ImagesWithoutAHeaderOrWholeWordsAreCommittedAndRun) {
  constexpr std::size_t kHeaderWord = 155;  // pulsar_app's CRC header
  const std::vector<std::uint8_t> stamped = imagefile::ReadFileBytes(isatest::image("pulsar_app.bin"));
  std::vector<std::uint8_t> plain = stamped;
  std::fill_n(plain.begin() + 4 * kHeaderWord, 16, 0xFF);
  const auto plus = [](std::vector<std::uint8_t> image, std::vector<std::uint8_t> tail) {
    image.insert(image.end(), tail.begin(), tail.end());
    return image;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> image;
  };
  const Case cases[] = {
      {"no header", plain},
      {"no header, one byte past a whole word", plus(plain, {0xAB})},
      {"stamped header, three bytes past it and past a whole word", plus(stamped, {1, 2, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IsaBench b;
    UpdateDriver driver(b.board, b.bus, isatest::kBoardNode);
    b.start({"flashgate.elf", "hopper.elf"});
    b.board.runFor(picosFromMillis(100));
    ASSERT_TRUE(driver.selectAndReachUpdater(2));
    const UpdateDriver::UpdateResult result = driver.update(c.image);
    ASSERT_EQ(result.status, Status::Accepted)
        << "answer " << int(result.answer.code) << "/" << int(result.answer.detail) << " at offset " << result.offset;

    std::vector<std::uint8_t> padded = c.image;
    padded.resize((padded.size() + 3) / 4 * 4, 0xFF);
    EXPECT_EQ(flashRange(b.board, kAppStart, static_cast<std::uint32_t>(padded.size())), padded)
        << "flash holds the image, its last word filled up with 0xFF";
    ASSERT_TRUE(driver.reset());
    b.board.runFor(picosFromMillis(1500));
    EXPECT_EQ(b.board.chip().scs().vtor(), kAppStart) << "the boot loader started the application";
    EXPECT_NE(b.console().find("Sending msg: 0x00 00 00 00"), std::string::npos) << b.console();
  }
}

// Power cut at the update's critical flash operations on the real images:
// the node comes back in the whole old image, its updater or the whole new
// image, never in anything else. (bench/apps/power_cuts tries every one.)
enum class Runs { OldImage, Updater, NewImage, Other };

struct CutCase {
  const char* what;
  long op;  // index into the update's flash operations; negative: from the end
  bool during;
  std::optional<std::uint64_t> tearSeed;
  Runs expected;
};

const char* describe(Runs r) {
  switch (r) {
    case Runs::OldImage: return "the old image";
    case Runs::Updater: return "the updater";
    case Runs::NewImage: return "the new image";
    case Runs::Other: break;
  }
  return "something else";
}

// Select, then the update until the cut; power off and on; what runs.
Runs cutAndRestart(const CutCase& c, std::size_t totalOps, const std::vector<std::uint8_t>& image) {
  IsaBench b;
  UpdateDriver driver(b.board, b.bus, isatest::kBoardNode);
  b.start({"flashgate.elf", "hopper.elf"});
  const std::vector<std::uint8_t> hopper = imagefile::ReadFileBytes(isatest::image("hopper.bin"));
  b.board.runFor(picosFromMillis(100));
  if (!driver.selectAndReachUpdater(2)) return Runs::Other;
  bench::FlashController& ctrl = b.board.chip().flashController();
  ctrl.clearOperations();
  ctrl.setTearing(c.tearSeed);
  const std::size_t op = c.op < 0 ? totalOps - static_cast<std::size_t>(-c.op) : static_cast<std::size_t>(c.op);
  driver.setStop([&] {
    const std::size_t ended = ctrl.operations().size();
    if (!c.during) return ended > op;
    const std::optional<bench::FlashOperation> now = ctrl.inProgress();
    return now && ended == op && b.board.now() >= now->started + (now->finished - now->started) / 2;
  });
  if (driver.update(image).status != Status::Stopped) return Runs::Other;
  driver.setStop(nullptr);

  b.board.powerOff();
  ctrl.setTearing(std::nullopt);
  b.board.powerOn();
  b.board.runFor(picosFromMillis(30));
  if (b.board.halted()) return Runs::Other;
  if (b.board.chip().scs().vtor() == kAppStart) {
    if (flashRange(b.board, kAppStart, static_cast<std::uint32_t>(image.size())) == image) return Runs::NewImage;
    if (flashRange(b.board, kAppStart, static_cast<std::uint32_t>(hopper.size())) == hopper) return Runs::OldImage;
    return Runs::Other;
  }
  const std::optional<UpdateDriver::Answer> ping = driver.ping();
  return inGateCopy(b.board.stats().pc) && ping && ping->code == UPDATE_ACK_SUCCESS ? Runs::Updater : Runs::Other;
}

TEST(IsaUpdateCutTest, PowerCutAtTheCriticalFlashOperationsLeavesAStartableNode) {
  const std::vector<std::uint8_t> pulsar = imagefile::ReadFileBytes(isatest::image("pulsar_app.bin"));
  std::size_t totalOps = 0;
  {
    IsaBench b;
    UpdateDriver driver(b.board, b.bus, isatest::kBoardNode);
    b.start({"flashgate.elf", "hopper.elf"});
    b.board.runFor(picosFromMillis(100));
    ASSERT_TRUE(driver.selectAndReachUpdater(2));
    b.board.chip().flashController().clearOperations();
    ASSERT_EQ(driver.update(pulsar).status, Status::Accepted);
    totalOps = b.board.chip().flashController().operations().size();
    // The old stack word loses its SRAM bit, the pages go, the words go in,
    // and three programs commit the vector words at the end.
    ASSERT_GT(totalOps, pulsar.size() / 4);
  }
  const CutCase cases[] = {
      {"during the old stack word's program", 0, true, std::nullopt, Runs::OldImage},
      {"after the old stack word's program", 0, false, std::nullopt, Runs::Updater},
      {"halfway through the first erase, torn", 1, true, 11, Runs::Updater},
      {"after the image's last word", -4, false, std::nullopt, Runs::Updater},
      {"during the reset vector's program, torn", -3, true, 3, Runs::Updater},
      {"after the reset vector's program", -3, false, std::nullopt, Runs::Updater},
      {"during the stack word's first program, torn", -2, true, 7, Runs::Updater},
      {"after the stack word's last program", -1, false, std::nullopt, Runs::NewImage},
  };
  for (const CutCase& c : cases) {
    const Runs runs = cutAndRestart(c, totalOps, pulsar);
    EXPECT_EQ(runs, c.expected) << "cut " << c.what << ": the node runs " << describe(runs) << ", not "
                                << describe(c.expected);
  }
}

}  // namespace

// The engine's translation buffer is sized by the bench: at the engine's own
// default, at the bench's and at the smallest the engine takes (where it
// drops all translated code many times over), an update gives the same
// instruction and cycle counts, times, answers and flash.
TEST(IsaEngineBuffer, UpdateIsTheSameAtEveryBufferSize) {
  struct Outcome {
    std::uint64_t instructions, cycles;
    bench::Picos end;
    Status status;
    std::vector<std::uint8_t> flash;
  };
  const std::vector<std::uint8_t> pulsar = imagefile::ReadFileBytes(isatest::image("pulsar_app.bin"));
  auto run = [&](std::size_t bufferBytes) {
    bench::setEngineBufferBytes(bufferBytes);
    IsaBench b;
    UpdateDriver driver{b.board, b.bus, isatest::kBoardNode};
    b.start({"flashgate.elf", "hopper.elf"});
    b.board.runFor(picosFromMillis(100));
    EXPECT_TRUE(driver.selectAndReachUpdater(2)) << "hopper did not hand over at a buffer of " << bufferBytes;
    const Status status = driver.update(pulsar).status;
    b.board.runFor(picosFromMillis(500));  // pulsar starts and runs from flash
    return Outcome{b.board.stats().instructions, b.board.stats().cycles, b.board.now(), status,
                   flashRange(b.board, 0, 0x1000 + static_cast<std::uint32_t>(pulsar.size()))};
  };
  const Outcome reference = run(0);
  for (std::size_t bytes : {bench::kEngineBufferBytes, std::size_t{1} << 20}) {
    const Outcome o = run(bytes);
    EXPECT_EQ(o.status, Status::Accepted) << bytes;
    EXPECT_EQ(o.instructions, reference.instructions) << "buffer of " << bytes << " bytes";
    EXPECT_EQ(o.cycles, reference.cycles) << "buffer of " << bytes << " bytes";
    EXPECT_EQ(o.end, reference.end) << "buffer of " << bytes << " bytes";
    EXPECT_EQ(o.flash, reference.flash) << "buffer of " << bytes << " bytes";
  }
  bench::setEngineBufferBytes(bench::kEngineBufferBytes);
}

// Stores to SRAM pages that hold translated code skip the engine's page-lock
// bookkeeping: an update (hopper and flashgate keep stacks and data beside
// code they copied to SRAM) gives the same counts, times and flash with the
// engine's own bookkeeping as with the bench's stand-in.
TEST(IsaEnginePages, UpdateIsTheSameWithTheEnginesOwnPageLocks) {
  if (!bench::enginePageLocksSkipped()) GTEST_SKIP() << "an engine version the stand-in was not written for";
  struct Outcome {
    std::uint64_t instructions, cycles;
    bench::Picos end;
    Status status;
    std::vector<std::uint8_t> flash;
    std::uint64_t skippedLocks;
  };
  const std::vector<std::uint8_t> pulsar = imagefile::ReadFileBytes(isatest::image("pulsar_app.bin"));
  auto run = [&](bool skip) {
    bench::setSkipEnginePageLocks(skip);
    const std::uint64_t before = bench::skippedPageLocks();
    IsaBench b;
    UpdateDriver driver{b.board, b.bus, isatest::kBoardNode};
    b.start({"flashgate.elf", "hopper.elf"});
    b.board.runFor(picosFromMillis(100));
    EXPECT_TRUE(driver.selectAndReachUpdater(2)) << "hopper did not hand over";
    const Status status = driver.update(pulsar).status;
    b.board.runFor(picosFromMillis(500));
    return Outcome{b.board.stats().instructions, b.board.stats().cycles, b.board.now(), status,
                   flashRange(b.board, 0, 0x1000 + static_cast<std::uint32_t>(pulsar.size())),
                   bench::skippedPageLocks() - before};
  };
  const Outcome engines = run(false);
  const Outcome standIn = run(true);
  bench::setSkipEnginePageLocks(true);
  EXPECT_EQ(engines.skippedLocks, 0u) << "the stand-in ran while switched off";
  EXPECT_GT(standIn.skippedLocks, 1000u) << "no store met the stand-in: the test shows nothing";
  EXPECT_EQ(standIn.status, Status::Accepted);
  EXPECT_EQ(standIn.instructions, engines.instructions);
  EXPECT_EQ(standIn.cycles, engines.cycles);
  EXPECT_EQ(standIn.end, engines.end);
  EXPECT_EQ(standIn.flash, engines.flash);
}
