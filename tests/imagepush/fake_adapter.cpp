// The fake adapter's side of the line sits here; RawPty opens the terminal.
#include "fake_adapter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "protocol/serial_protocol.h"

namespace imagepush_test {
namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// How long the line must stay quiet after the tool ended before everything
// counts as said; bytes already written reach the master within microseconds.
constexpr std::chrono::milliseconds kQuiet{200};

}  // namespace

FakeAdapter::FakeAdapter(Script script, Node node)
    : script_(std::move(script)), lastStatus_(SERIAL_STATUS_SUCCESS), node_(node) {}

FakeAdapter::~FakeAdapter() {
  stopping_ = true;
  if (listener_.joinable()) listener_.join();
}

void FakeAdapter::preload(const Bytes& bytes) { pty_.preload(bytes); }

void FakeAdapter::start() {
  listener_ = std::thread([this] { listen(); });
}

FakeAdapter::Transcript FakeAdapter::finish() {
  stopping_ = true;
  if (listener_.joinable()) listener_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_;
}

void FakeAdapter::send(const Bytes& bytes) {
  if (bytes.empty()) return;
  if (::write(pty_.master(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    Fail("write to pty master");
  }
  transcript_.toPc.insert(transcript_.toPc.end(), bytes.begin(), bytes.end());
}

void FakeAdapter::listen() {
  std::optional<std::chrono::steady_clock::time_point> quietSince;
  for (;;) {
    pollfd entry{pty_.master(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, 5);
    if (ready > 0 && (entry.revents & POLLIN) != 0) {
      std::uint8_t chunk[512];
      const ssize_t got = ::read(pty_.master(), chunk, sizeof chunk);
      if (got > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (ssize_t i = 0; i < got; ++i) take(chunk[i]);
        quietSince.reset();
        continue;
      }
    }
    if (!stopping_) continue;
    if (!quietSince) quietSince = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - *quietSince >= kQuiet) return;
  }
}

// One byte from the PC, framed as the adapter frames it.
void FakeAdapter::take(std::uint8_t byte) {
  transcript_.fromPc.push_back(byte);
  if (awaitingReplyAnswer_) {
    // The adapter reads one byte after a status reply, whatever it is.
    transcript_.replyAnswers.push_back(byte);
    awaitingReplyAnswer_ = false;
    return;
  }
  pending_.push_back(byte);
  const std::uint8_t size = pending_[SERIAL_PACKET_SIZE_OFFSET];
  if (size <= SERIAL_PACKET_HEADER_SIZE) {
    pending_.clear();  // starts no packet
    return;
  }
  if (pending_.size() < size) return;

  transcript_.packets.push_back(pending_);
  transcript_.packetTimes.push_back(std::chrono::steady_clock::now());
  pending_.clear();
  const Bytes& taken = transcript_.packets.back();
  const int number = static_cast<int>(transcript_.packets.size());
  const auto scripted = script_.find(number);
  Reaction reaction;
  if (scripted != script_.end()) reaction = scripted->second;

  const std::uint8_t checksum = SerialPacketChecksum(taken.data() + SERIAL_PACKET_PAYLOAD_OFFSET,
                                                     size - SERIAL_PACKET_HEADER_SIZE);
  if (checksum != taken[SERIAL_PACKET_CHECKSUM_OFFSET]) {
    send({SERIAL_NAK});
    return;
  }
  if (reaction.strayAnswer) {
    send({*reaction.strayAnswer});
    return;
  }
  if (reaction.answer == Reaction::Answer::kNak) {
    send({SERIAL_NAK});
    return;
  }
  if (reaction.answer == Reaction::Answer::kSilent) return;

  const std::uint8_t command = taken[SERIAL_PACKET_PAYLOAD_OFFSET];
  if (command == SERIAL_CMD_GET_STATUS) {
    // Its main loop takes the request only when done with the last command.
    std::this_thread::sleep_until(busyUntil_);
    Bytes answer{SERIAL_ACK};
    Bytes reply{SERIAL_STATUS_REPLY_SIZE, lastStatus_, lastStatus_};
    if (reaction.reply) reply = *reaction.reply;
    answer.insert(answer.end(), reply.begin(), reply.end());
    send(answer);
    awaitingReplyAnswer_ = !reply.empty();
    return;
  }
  send({SERIAL_ACK});
  std::uint8_t result = SERIAL_STATUS_SUCCESS;
  if (command == SERIAL_CMD_PING) {
    ++pings_;
    const bool inUpdater =
        reset_ ? node_.staysInUpdater || pingsAfterReset_++ < node_.answeredAfterReset
               : pings_ >= node_.firstAnswered;
    if (!inUpdater) {
      result = SERIAL_STATUS_NO_ACK;
      busyUntil_ = std::chrono::steady_clock::now() + node_.unansweredPingTakes;
    }
  }
  if (command == SERIAL_CMD_RESET) reset_ = true;
  // The selected node's updater comes up: its pings count from here.
  if (command == SERIAL_CMD_SELECT) pings_ = 0;
  lastStatus_ = reaction.status.value_or(result);
}

}  // namespace imagepush_test
