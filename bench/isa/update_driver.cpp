/*
 * Plays the test node's side of an update and waits in virtual time for each frame's outcome. A
 * bus listener counts the test node's delivered frames and the node's acknowledgements in a shared
 * State. Every request notes a count, sends its frame and runs the board until that count moves,
 * the stop condition holds or a limit passes. update() chains a download and the data frames this
 * way and ends at the first one that does not succeed.
 */
#include "isa/update_driver.h"

#include <algorithm>

#include "protocol/can_update.h"

namespace bench {

// The listener holds only a weak pointer to the state, so frames seen after the driver is gone are
// ignored.
UpdateDriver::UpdateDriver(IsaBoard& board, CanBus& bus, std::string node, Picos answerLimit)
    : board_(board), bus_(bus), answerLimit_(answerLimit), state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  bus_.onFrame([weak, node = std::move(node)](const BusRecord& r) {
    const std::shared_ptr<State> state = weak.lock();
    if (!state || r.outcome != FrameOutcome::Delivered) return;
    if (r.sender == CanBus::kTestNode) {
      ++state->delivered;
    } else if (r.sender == node && r.frame.extended && r.frame.id == UPDATE_MSG_ACK && r.frame.dataBytes() > 0) {
      ++state->answers;
      state->last = Answer{r.frame.data[0], r.frame.dataBytes() > 1 ? r.frame.data[1] : std::uint8_t{0}};
    }
  });
}

bool UpdateDriver::deliver(const CanFrame& frame) {
  // Taken before the send, so that a rise in the count can only come from this frame or a later
  // one.
  const std::size_t before = state_->delivered;
  bus_.send(frame);
  board_.runUntil([&] { return state_->delivered > before || stopped(); }, answerLimit_);
  return state_->delivered > before;
}

std::optional<UpdateDriver::Answer> UpdateDriver::exchange(const CanFrame& frame) {
  const std::size_t before = state_->answers;
  bus_.send(frame);
  board_.runUntil([&] { return state_->answers > before || stopped(); }, answerLimit_);
  // The count decides, not the stop condition: an answer that arrived as the stop took hold is
  // still returned.
  if (state_->answers == before) return std::nullopt;
  if (onAnswer_) onAnswer_(state_->last);
  return state_->last;
}

bool UpdateDriver::select(std::uint8_t code) { return deliver(CanFrame::extendedId(kSelectId, {code})); }

// Each round sends a new ping and waits at most `retry`. The first answer settles the result, so
// one with any code but success gives false without another ping.
bool UpdateDriver::selectAndReachUpdater(std::uint8_t code, Picos limit, Picos retry) {
  if (!select(code)) return false;
  const Picos end = board_.now() + limit;
  while (board_.now() < end && !stopped()) {
    const std::size_t before = state_->answers;
    bus_.send(CanFrame::extendedId(UPDATE_MSG_PING));
    board_.runUntil([&] { return state_->answers > before || stopped(); }, retry);
    if (state_->answers > before) return state_->last.code == UPDATE_ACK_SUCCESS;
  }
  return false;
}

std::optional<UpdateDriver::Answer> UpdateDriver::ping() { return exchange(CanFrame::extendedId(UPDATE_MSG_PING)); }

std::optional<UpdateDriver::Answer> UpdateDriver::download(std::uint32_t address, std::uint32_t size) {
  CanFrame frame = CanFrame::extendedId(UPDATE_MSG_DOWNLOAD);
  frame.dlc = 8;
  for (unsigned i = 0; i < 4; ++i) {
    // Address 0x1000 becomes the bytes 00 10 00 00.
    frame.data[i] = static_cast<std::uint8_t>(address >> (8 * i));
    frame.data[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  return exchange(frame);
}

std::optional<UpdateDriver::Answer> UpdateDriver::sendData(const std::uint8_t* data, std::size_t length) {
  CanFrame frame = CanFrame::extendedId(UPDATE_MSG_SEND_DATA);
  // Anything past 8 bytes is left out, so a caller with more must split it as update() does.
  frame.dlc = static_cast<std::uint8_t>(std::min<std::size_t>(length, 8));
  std::copy_n(data, frame.dlc, frame.data.begin());
  return exchange(frame);
}

UpdateDriver::UpdateResult UpdateDriver::update(const std::vector<std::uint8_t>& image) {
  using Status = UpdateResult::Status;
  // Gives a result when the update must end, nothing when it may go on. The order matters: a
  // refusal is reported as such even if the stop condition holds too.
  const auto ended = [this](std::optional<Answer> answer, std::size_t offset) -> std::optional<UpdateResult> {
    if (!answer) return UpdateResult{stopped() ? Status::Stopped : Status::NoAnswer, state_->last, offset};
    if (answer->code != UPDATE_ACK_SUCCESS) return UpdateResult{Status::Refused, *answer, offset};
    if (stopped()) return UpdateResult{Status::Stopped, *answer, offset};
    return std::nullopt;
  };
  if (auto result = ended(download(kAppAddress, static_cast<std::uint32_t>(image.size())), 0)) return *result;
  // An image of 20 bytes goes out as 8, 8 and 4 at offsets 0, 8 and 16. An empty one sends the
  // download alone and is accepted on its answer.
  for (std::size_t done = 0; done < image.size(); done += 8) {
    const std::size_t length = std::min<std::size_t>(8, image.size() - done);
    if (auto result = ended(sendData(image.data() + done, length), done)) return *result;
  }
  return UpdateResult{Status::Accepted, state_->last, image.size()};
}

bool UpdateDriver::reset() { return deliver(CanFrame::extendedId(UPDATE_MSG_RESET)); }

}  // namespace bench
