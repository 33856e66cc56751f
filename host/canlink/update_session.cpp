#include "update_session.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "protocol/can_update.h"

namespace canlink {
namespace {

std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

std::string Hex2(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
  return text;
}

// The identifier alone does not decide: a frame with an 11-bit identifier, or a remote frame,
// which carries no data, is no answer even when the number matches.
bool IsAcknowledgement(const Frame& frame) {
  return frame.extended && !frame.remote && frame.id == UPDATE_MSG_ACK;
}

Frame UpdateFrame(std::uint32_t id, const std::uint8_t* bytes, std::size_t count) {
  return Frame::make(id, true, bytes, count);
}

// Shifts rather than a memory copy, so the host's own byte order does not matter: 0x00001000
// becomes 00 10 00 00.
void PutLittleEndian(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::string ReasonText(std::uint8_t reason, std::optional<std::uint8_t> detail) {
  switch (reason) {
    case UPDATE_ACK_BAD_LENGTH:
      return "the frame's data length is wrong for its command";
    case UPDATE_ACK_BAD_RANGE:
      return "the download is empty, not whole words, or outside the application area";
    case UPDATE_ACK_NO_DOWNLOAD:
      return "data came before the node had accepted a download";
    case UPDATE_ACK_OVERRUN:
      return "more data than the download announced";
    case UPDATE_ACK_FLASH_ERROR:
      return "the node's flash failed an erase or a write";
    case UPDATE_ACK_BAD_IMAGE:
      // Only this reason uses the second byte. std::to_string prints it as a number, so a detail
      // of 3 reads "(check result 3)".
      return "the complete image failed the node's check" +
             (detail ? " (check result " + std::to_string(*detail) + ")" : std::string());
    case UPDATE_ACK_BAD_VECTORS:
      return "the image's stack pointer and reset vector would never start";
    default:
      return "a reason this tool does not know";
  }
}

// The channel is held by reference, so it must outlive the session.
UpdateSession::UpdateSession(FrameChannel& channel, UpdateTimeouts timeouts)
    : channel_(channel), timeouts_(timeouts) {}

void UpdateSession::select(std::uint32_t id, const std::vector<std::uint8_t>& data) {
  // Built first: a bad identifier or length goes nowhere.
  const Frame frame = Frame::make(id, true, data.data(), data.size());
  const std::string step = "select frame " + Describe(frame);
  collectStrays(std::chrono::milliseconds(0), step);
  sendFrame(frame, step);
}

void UpdateSession::ping() { pingStep(true); }

bool UpdateSession::tryPing() { return pingStep(false); }

// silenceFails changes the outcome of silence alone: a refusal, an extra acknowledgement or a
// failing channel throws for tryPing() as well.
bool UpdateSession::pingStep(bool silenceFails) {
  const std::string step = "ping";
  collectStrays(std::chrono::milliseconds(0), step);
  sendFrame(UpdateFrame(UPDATE_MSG_PING, nullptr, 0), step);
  return awaitAcknowledgement(step, "no node answered; is it in its boot loader (see targetpick)?",
                              "the node refused the ping", silenceFails);
}

std::size_t UpdateSession::probe() {
  const std::string step = "ping";
  collectStrays(std::chrono::milliseconds(0), step);
  sendFrame(UpdateFrame(UPDATE_MSG_PING, nullptr, 0), step);
  const auto deadline = std::chrono::steady_clock::now() + timeouts_.acknowledgement;
  std::size_t answers = 0;
  while (const std::optional<Frame> frame = receiveBefore(deadline, step)) {
    if (IsAcknowledgement(*frame)) ++answers;
  }
  if (answers == 0) {
    ++owedFresh_;
  } else {
    acknowledged(step);
  }
  return answers;
}

void UpdateSession::download(std::uint32_t address, std::uint32_t size) {
  const std::string step = "download of " + std::to_string(size) + " bytes to " + Hex8(address);
  std::uint8_t data[8];
  PutLittleEndian(data, address);
  PutLittleEndian(data + 4, size);
  // Forgotten before anything is sent and set again only after the acknowledgement, so a refused
  // or unanswered download leaves no announced size for sendData() to count against.
  announced_.reset();
  collectStrays(std::chrono::milliseconds(0), step);
  sendFrame(UpdateFrame(UPDATE_MSG_DOWNLOAD, data, sizeof data), step);
  // The result can be ignored because silenceFails defaults to true: silence throws here instead
  // of returning false.
  awaitAcknowledgement(step, "the node did not answer the download", "the node refused the download");
  announced_ = size;
  acknowledgedBytes_ = 0;
  dataFrames_ = 0;
}

void UpdateSession::sendData(const std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t size = std::min<std::size_t>(kMaxFrameData, count - done);
    const std::size_t first = acknowledgedBytes_;
    const std::size_t total = announced_ ? *announced_ : acknowledgedBytes_ + (count - done);
    const std::string step = "data frame " + std::to_string(dataFrames_ + 1) + " (image bytes " +
                             std::to_string(first) + " to " + std::to_string(first + size - 1) +
                             " of " + std::to_string(total) + ")";
    collectStrays(std::chrono::milliseconds(0), step);
    sendFrame(UpdateFrame(UPDATE_MSG_SEND_DATA, bytes + done, size), step);
    const bool last = announced_ && first + size >= *announced_;
    // The node answers the last frame after its check and commit, so
    // silence there may be a lost answer to a committed image.
    awaitAcknowledgement(step,
                         last ? "the node may have checked and committed the image and its "
                                "answer been lost, or it stopped answering; the image may have "
                                "been committed. The node stays in its boot loader: run imagepush "
                                "without --select / --node again to make sure"
                              : "the node stopped answering",
                         last ? "the node did not take the end of the image"
                              : "the node did not take the data");
    ++dataFrames_;
    done += size;
    acknowledgedBytes_ += size;
    if (progress_) progress_(acknowledgedBytes_, std::max(total, acknowledgedBytes_));
  }
}

Departure UpdateSession::reset() {
  const std::string step = "reset";
  // An extra answer to the last frame comes about as soon as a normal one.
  collectStrays(answered_.empty() ? std::chrono::milliseconds(0) : timeouts_.acknowledgement, step);
  sendFrame(UpdateFrame(UPDATE_MSG_RESET, nullptr, 0), step);
  // The node restarts: nothing it answered before counts any more.
  answered_.clear();
  owedFresh_ = 0;
  owedOnce_ = 0;
  announced_.reset();
  Departure departure;
  try {
    departure = channel_.awaitDeparture(timeouts_.acknowledgement);
  } catch (const LinkError& error) {
    throw LinkError(error.kind(), step + ": " + error.what(), step);
  }
  if (departure == Departure::kPending) {
    throw LinkError(ErrorKind::kAdapterSilent,
                    step + ": the reset frame did not leave for the bus within " +
                        std::to_string(timeouts_.acknowledgement.count()) +
                        " ms, so the node may still be in its boot loader with the image; run "
                        "imagepush without --select / --node again",
                    step);
  }
  return departure;
}

void UpdateSession::update(const std::vector<std::uint8_t>& image, std::uint32_t address) {
  // Checked before the ping, so nothing goes out. The cast below would otherwise cut the size to
  // 32 bits and announce 4 bytes for an image of 0x100000004.
  if (image.size() > 0xFFFFFFFFu) throw std::invalid_argument("the image is too large");
  ping();
  download(address, static_cast<std::uint32_t>(image.size()));
  sendData(image);
  reset();
}

std::optional<Frame> UpdateSession::receiveBefore(std::chrono::steady_clock::time_point deadline,
                                                  const std::string& step) {
  // Rounded up, so that 0.4 ms left waits 1 ms instead of giving up early; a deadline already past
  // becomes a wait of zero, not a negative one.
  const auto left = std::max(std::chrono::milliseconds(0),
                             std::chrono::ceil<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now()));
  try {
    return channel_.receive(left);
  } catch (const LinkError& error) {
    throw LinkError(error.kind(), step + ": " + error.what(), step);
  }
}

// Debts are paid before an answer counts as extra. Say one tryPing() times out, making owedFresh_
// 1, and the next takes the late answer for its own, which moves the 1 to owedOnce_. The second
// ping's real answer then turns up here before the download and uses up that 1 instead of stopping
// the update.
void UpdateSession::collectStrays(std::chrono::milliseconds within, const std::string& before) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const std::optional<Frame> frame = receiveBefore(deadline, before);
    if (!frame) return;
    if (!IsAcknowledgement(*frame)) continue;
    // The late answer to a frame that timed out, or one left over from
    // before this session: cleared, as the adapter's arming clears it.
    if (owedOnce_ > 0) {
      --owedOnce_;
      continue;
    }
    if (owedFresh_ > 0) {
      --owedFresh_;
      continue;
    }
    if (answered_.empty()) continue;
    const std::string step = answered_;
    // Cleared before the throw, so further copies of the same answer do not raise the error again.
    // The error carries the answered step, not the one about to be sent.
    answered_.clear();
    throw LinkError(ErrorKind::kDuplicated,
                    step + ": an extra acknowledgement (" + Describe(*frame) +
                        ") came after it, before the " + before +
                        ": the node answered more frames than were sent, so a frame was delivered "
                        "twice on the bus (the node may hold data twice) or a second node is "
                        "answering; the update stopped",
                    step);
  }
}

// Ages the debts by one step: those made since the last answer get one more chance, and those
// already in owedOnce_ are dropped.
void UpdateSession::acknowledged(const std::string& step) {
  answered_ = step;
  owedOnce_ = owedFresh_;
  owedFresh_ = 0;
}

void UpdateSession::sendFrame(const Frame& frame, const std::string& step) {
  try {
    channel_.send(frame);
  } catch (const LinkError& error) {
    // An adapter that went quiet may have sent it all the same.
    if (error.kind() == ErrorKind::kAdapterSilent) ++owedFresh_;
    throw LinkError(error.kind(), step + ": " + error.what(), step);
  }
}

bool UpdateSession::awaitAcknowledgement(const std::string& step, const std::string& silence,
                                         const std::string& refusal, bool silenceFails) {
  // One fixed deadline for the whole wait, so unrelated bus traffic does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeouts_.acknowledgement;
  for (;;) {
    const std::optional<Frame> frame = receiveBefore(deadline, step);
    if (!frame) {
      // Counted even when tryPing() merely returns false, because the answer may still come and
      // must not be charged to a later step.
      ++owedFresh_;
      if (!silenceFails) return false;
      throw LinkError(ErrorKind::kNoAcknowledgement,
                      step + ": no acknowledgement within " +
                          std::to_string(timeouts_.acknowledgement.count()) + " ms: " + silence,
                      step);
    }
    // Another identifier, or a remote frame, answers nothing.
    if (!IsAcknowledgement(*frame)) continue;
    // Recorded before the content is looked at: a refusal is an answer too, and a second one after
    // it would be one too many.
    acknowledged(step);
    if (frame->length == 0) {
      throw LinkError(ErrorKind::kNotAcknowledged,
                      step + ": " + refusal + ": its acknowledgement frame carried no data byte",
                      step);
    }
    const std::uint8_t reason = frame->data[0];
    if (reason != UPDATE_ACK_SUCCESS) {
      const std::optional<std::uint8_t> detail =
          frame->length >= 2 ? std::optional<std::uint8_t>(frame->data[1]) : std::nullopt;
      throw LinkError(ErrorKind::kNotAcknowledged,
                      step + ": " + refusal + ": " + ReasonText(reason, detail) + " (reason " +
                          Hex2(reason) + ")",
                      step, reason);
    }
    return true;
  }
}

}  // namespace canlink
