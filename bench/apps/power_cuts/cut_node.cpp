/*
 * Updates a simulated node over its CAN bus, cuts its power at a chosen flash operation and
 * reports what the node runs once power returns. The entries of the two images do the telling:
 * each sets a flag when it starts, and judge() clears both before it restarts the board.
 * enterUpdater() must run before update(), because the old image has to hand over first. Each
 * update frame waits for its answer, counted by the bus callback, before the next one goes out.
 */
#include "cut_node.h"

#include <algorithm>
#include <stdexcept>

#include "chip/can.h"
#include "gate/gate_image.h"
#include "hw/hw_core.h"
#include "protocol/can_update.h"

int hopper_main(void);

namespace powercuts {
namespace {

using bench::CanFrame;
using bench::FlashOperation;
using bench::picosFromMillis;

constexpr std::uint32_t kBitRate = 125000;
constexpr const char* kNode = "node";
constexpr std::uint32_t kSelectId = 0x1F028000;
constexpr bench::Picos kAnswerLimit = picosFromMillis(100);

bench::AppImageLayout oldLayout(std::function<void()> entry) {
  bench::AppImageLayout layout;
  layout.name = "hopper (old image)";
  layout.entry = std::move(entry);
  layout.size = 0xC00;
  layout.resetVector = 0x00001A41;
  layout.seed = 3;
  return layout;
}

bench::AppImageLayout newLayout(std::uint32_t size, std::function<void()> entry) {
  bench::AppImageLayout layout;
  layout.name = "new image";
  layout.entry = std::move(entry);
  layout.size = size;
  layout.resetVector = 0x00001101;
  layout.seed = 7;
  return layout;
}

}  // namespace

const char* describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::Updater:
      return "updater";
    case Outcome::NewImage:
      return "whole new image";
    case Outcome::OldImage:
      return "whole old image";
    case Outcome::Other:
      break;
  }
  return "anything else";
}

// Both entries and the bus callback capture this, so the object must stay where it was built.
CutNode::CutNode(std::uint32_t imageSize)
    : bus_(board_.chip().timeline(), kBitRate),
      oldImage_(oldLayout([this] {
        oldStarted_ = true;
        hopper_main();
      })),
      newImage_(newLayout(imageSize, [this] {
        newStarted_ = true;
        for (;;) {
          HwDelayLoop(0);
        }
      })) {
  bus_.attach(board_.chip().can0(), kNode);
  bus_.onFrame([this](const bench::BusRecord& r) {
    // Asking for at least one data byte makes data[0] below a real status.
    if (r.sender == kNode && r.outcome == bench::FrameOutcome::Delivered && r.frame.extended &&
        r.frame.id == UPDATE_MSG_ACK && r.frame.dataBytes() > 0) {
      ++acks_;
      lastAnswer_ = r.frame.data[0];
    }
  });
  installBootLoader(board_.chip(), bench::hostFlashgateImage("flashgate "));
  oldImage_.install(board_.chip());  // every entry checks that flash holds its image
  // Only bound, not installed: its bytes reach flash through update().
  newImage_.bind(board_.chip());
}

CutNode::~CutNode() { board_.powerOff(); }

bool CutNode::sendUntil(const CanFrame& frame, const std::function<bool()>& stop) {
  // Counted before the send, so an answer to an earlier frame cannot pass for this one's.
  const std::size_t before = acks_;
  bus_.send(frame);
  board_.runUntil([&] { return acks_ > before || (stop && stop()); }, kAnswerLimit);
  // Stop is tested before the answer: a cut that falls due leaves the frame unanswered without
  // that being an error, and it wins if both happened.
  if (stop && stop()) {
    return false;
  }
  if (acks_ == before) {
    throw std::runtime_error("the node did not answer " + bench::describe(frame));
  }
  return true;
}

void CutNode::enterUpdater() {
  board_.powerOn();
  board_.runFor(picosFromMillis(100));
  bus_.send(CanFrame::extendedId(kSelectId, {2}));
  const bench::Picos end = board_.now() + bench::picosFromSeconds(3);
  while (board_.now() < end) {
    // One ping per 50 ms of board time, so about 60 tries fit in the 3 s.
    const std::size_t before = acks_;
    bus_.send(CanFrame::extendedId(UPDATE_MSG_PING));
    board_.runUntil([&] { return acks_ > before; }, picosFromMillis(50));
    if (acks_ > before) {
      // Operation numbers now start at 0 with the update itself, which is what CutPoint::op counts
      // from.
      board_.chip().flashController().clearOperations();
      return;
    }
  }
  throw std::runtime_error("the old image never handed over to the updater");
}

bool CutNode::update(const std::function<bool()>& stop) {
  CanFrame download = CanFrame::extendedId(UPDATE_MSG_DOWNLOAD);
  download.dlc = 8;
  const std::uint32_t size = newImage_.size();
  // Address, then size, each least significant byte first: a size of 0xC00 goes out as 00 0C 00
  // 00.
  for (unsigned i = 0; i < 4; ++i) {
    download.data[i] = static_cast<std::uint8_t>(bench::AppImageLayout::kBase >> (8 * i));
    download.data[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  if (!sendUntil(download, stop)) {
    return false;
  }
  // The last frame carries what is left: 20 bytes go out as 8, 8 and 4.
  for (std::uint32_t done = 0; done < size; done += 8) {
    CanFrame frame = CanFrame::extendedId(UPDATE_MSG_SEND_DATA);
    frame.dlc = static_cast<std::uint8_t>(std::min<std::uint32_t>(8, size - done));
    std::copy_n(newImage_.bytes().begin() + done, frame.dlc, frame.data.begin());
    if (!sendUntil(frame, stop)) {
      return false;
    }
    if (lastAnswer_ != UPDATE_ACK_SUCCESS) {
      throw std::runtime_error("the updater refused the frame at offset " + std::to_string(done));
    }
  }
  return true;
}

std::vector<FlashOperation> CutNode::updateWhole() {
  enterUpdater();
  update(nullptr);
  // Copied before judge() restarts the board, so the list holds the update's operations alone.
  std::vector<FlashOperation> ops = board_.chip().flashController().operations();
  if (judge() != Outcome::NewImage) {
    throw std::runtime_error("after a whole update the node does not start the new image");
  }
  return ops;
}

Outcome CutNode::updateAndCut(const CutPoint& cut) {
  enterUpdater();
  bench::FlashController& ctrl = board_.chip().flashController();
  ctrl.setTearing(cut.tearSeed);
  const std::function<bool()> due = [&] {
    const std::size_t ended = ctrl.operations().size();
    // With op 0, After is due once one operation has ended; otherwise the cut falls halfway
    // through the operation, so one running from 100 to 140 is cut from 120 on.
    if (cut.when == CutPoint::When::After) {
      return ended > cut.op;
    }
    const std::optional<FlashOperation> op = ctrl.inProgress();
    return op && ended == cut.op && board_.now() >= op->started + (op->finished - op->started) / 2;
  };
  // A true result means the whole image went through without the cut falling due.
  if (update(due) || !due()) {
    throw std::runtime_error("the cut point never came");
  }
  return judge();
}

Outcome CutNode::judge() {
  board_.powerOff();
  // Cleared only after the power-off, so the cut itself still happens under the tearing seed.
  board_.chip().flashController().setTearing(std::nullopt);
  oldStarted_ = false;
  newStarted_ = false;
  detail_.clear();
  try {
    board_.powerOn();
    board_.runFor(picosFromMillis(20));
  } catch (const std::exception& e) {
    // The boot loader started something that is no program (a model fault).
    detail_ = e.what();
    return Outcome::Other;
  }
  // Tested before the flags, so an image that started and then halted counts as Other.
  if (const std::optional<std::string> halted = board_.halted()) {
    detail_ = *halted;
    return Outcome::Other;
  }
  if (newStarted_) {
    return Outcome::NewImage;
  }
  if (oldStarted_) {
    return Outcome::OldImage;
  }
  // No image started, so only a success answer to a ping within 50 ms proves that the updater is
  // running.
  const std::size_t before = acks_;
  bus_.send(CanFrame::extendedId(UPDATE_MSG_PING));
  board_.runUntil([&] { return acks_ > before; }, picosFromMillis(50));
  if (acks_ > before && lastAnswer_ == UPDATE_ACK_SUCCESS) {
    return Outcome::Updater;
  }
  detail_ = board_.halted().value_or("no application started and the updater does not answer");
  return Outcome::Other;
}

}  // namespace powercuts
