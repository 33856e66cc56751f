/*
 * Boots a simulated node, drives it into its updater, sends it the new image over CAN and reports
 * what runs after a power cycle. Both public paths start with enterUpdater(), which empties the
 * flash operation log, and end in judge(), so an index into the list from updateWhole() names the
 * same place in the log for updateAndCut(). Board, bus and driver share one virtual timeline, and
 * the reason for a bad verdict stays in detail_. Flash keeps what an update wrote, so each cut
 * needs a fresh node.
 */
#include "isa_cut_node.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "chip/can.h"
#include "chip/scs.h"
#include "imagefile/elf.h"
#include "protocol/can_update.h"

namespace powercuts {
namespace {

using bench::picosFromMillis;
using Status = bench::UpdateDriver::UpdateResult::Status;

constexpr const char* kNode = "node";
constexpr std::uint32_t kBitRate = 125000;
constexpr std::uint32_t kAppStart = 0x1000;
constexpr std::uint32_t kSramBase = 0x20000000;
constexpr std::uint32_t kGateCopyEnd = 0x20001000;  // the boot loader's SRAM copy lies below
// Long enough for the boot loader to check, relocate and start what it
// starts; an application then has set up its vector table.
constexpr bench::Picos kBootTime = picosFromMillis(30);

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

IsaImages IsaImages::load(const std::string& newImage) {
  IsaImages images;
  images.bootLoader = bench::IsaBoard::imagePath("flashgate.elf");
  images.oldApplication = bench::IsaBoard::imagePath("hopper.elf");
  images.oldBytes = imagefile::ReadFileBytes(bench::IsaBoard::imagePath("hopper.bin"));
  images.newBytes = imagefile::ReadFileBytes(newImage);
  // Empty needs a test of its own, since 0 % 4 is 0: 1040 bytes pass, 1042 and 0 throw.
  if (images.newBytes.empty() || images.newBytes.size() % 4 != 0) {
    throw std::runtime_error(newImage + ": an image of whole words is needed");
  }
  return images;
}

// The setup's images are held by reference and must outlive the node. The header declares board_
// before bus_ and driver_, because both are built on it.
IsaCutNode::IsaCutNode(const IsaNodeSetup& setup)
    : images_(setup.images), board_(kNode), bus_(board_.chip().timeline(), kBitRate), driver_(board_, bus_, kNode) {
  bench::applyClockDeviation(board_.chip().sysctl(), setup.clocks);
  bus_.attach(board_.chip().can0(), kNode);
  board_.loadElf(images_.bootLoader);
  board_.loadElf(images_.oldApplication);
}

void IsaCutNode::enterUpdater() {
  board_.powerOn();
  board_.runFor(picosFromMillis(100));
  if (!driver_.selectAndReachUpdater(2)) {
    throw std::runtime_error("the old image never handed over to the updater");
  }
  // Drops whatever was logged up to here, so that index 0 is the first operation after the updater
  // was reached.
  board_.chip().flashController().clearOperations();
}

std::vector<bench::FlashOperation> IsaCutNode::updateWhole() {
  enterUpdater();
  const bench::UpdateDriver::UpdateResult result = driver_.update(images_.newBytes);
  if (result.status != Status::Accepted) {
    throw std::runtime_error("the updater did not accept the whole image (answer " +
                             std::to_string(result.answer.code) + " at offset " + std::to_string(result.offset) +
                             ")");
  }
  // Copied before judge(), which restarts the board.
  std::vector<bench::FlashOperation> ops = board_.chip().flashController().operations();
  if (judge() != Outcome::NewImage) {
    throw std::runtime_error("after a whole update the node does not run the new image: " + detail_);
  }
  return ops;
}

Outcome IsaCutNode::updateAndCut(const CutPoint& cut) {
  enterUpdater();
  bench::FlashController& ctrl = board_.chip().flashController();
  ctrl.setTearing(cut.tearSeed);
  const auto due = [&ctrl, &cut, this] {
    const std::size_t ended = ctrl.operations().size();
    if (cut.when == CutPoint::When::After) {
      // Cutting after operation 3 waits for a fourth entry in the log.
      return ended > cut.op;
    }
    const std::optional<bench::FlashOperation> op = ctrl.inProgress();
    // Due from the middle of the operation: one that runs from 100 to 140 is cut at the first
    // check from 120 on.
    return op && ended == cut.op && board_.now() >= op->started + (op->finished - op->started) / 2;
  };
  driver_.setStop(due);
  const bench::UpdateDriver::UpdateResult result = driver_.update(images_.newBytes);
  // The predicate refers to locals of this call, and judge() pings through the same driver, so it
  // must be removed first.
  driver_.setStop(nullptr);
  if (result.status != Status::Stopped || !due()) {
    throw std::runtime_error("the cut point never came");
  }
  return judge();
}

Outcome IsaCutNode::judge() {
  board_.powerOff();
  // Tearing stays set until power is off and is cleared before the restart, so it does not reach
  // operations made while booting.
  board_.chip().flashController().setTearing(std::nullopt);
  detail_.clear();
  try {
    board_.powerOn();
    board_.runFor(kBootTime);
  } catch (const std::exception& e) {
    detail_ = e.what();  // the program met a model fault
    return Outcome::Other;
  }
  if (const std::optional<std::string> halted = board_.halted()) {
    detail_ = *halted;
    return Outcome::Other;
  }
  const std::uint32_t pc = board_.stats().pc;
  const std::uint32_t vtor = board_.chip().scs().vtor();
  if (vtor == kAppStart) {
    // The boot loader started an application: which one flash holds whole.
    const auto holds = [this](const std::vector<std::uint8_t>& image) {
      const std::uint8_t* flash = board_.chip().flash().at(kAppStart);
      // Compares over the image's own length; flash beyond its end does not count.
      return std::equal(image.begin(), image.end(), flash);
    };
    if (holds(images_.newBytes)) return Outcome::NewImage;
    if (holds(images_.oldBytes)) return Outcome::OldImage;
    detail_ = "an application started from flash that holds neither image whole (pc " + hex(pc) + ")";
    return Outcome::Other;
  }
  // Program counter and vector table must both point into the SRAM copy: pc 0x20000400 qualifies,
  // 0x20001000 does not. The ping then shows that the updater answers as well as runs.
  if (pc >= kSramBase && pc < kGateCopyEnd && vtor == kSramBase) {
    const std::optional<bench::UpdateDriver::Answer> answer = driver_.ping();
    if (answer && answer->code == UPDATE_ACK_SUCCESS) return Outcome::Updater;
    detail_ = "the boot loader runs but its updater does not answer a ping";
    return Outcome::Other;
  }
  detail_ = "neither an application nor the updater runs (pc " + hex(pc) + ", vector table " + hex(vtor) + ")";
  return Outcome::Other;
}

}  // namespace powercuts
