/*
 * Drives a serial exchange from the bytes the adapter itself transmits: each public command queues
 * packets, and run() sends the first and lets the fleet run until the state is Idle again.
 * received() gets each transmitted byte, moves the state from Answer through StatusAnswer to
 * Reply, and injects what comes next. A failure is only noted there, with the queue emptied; run()
 * throws it once the fleet has returned.
 */
#include "relay_client.h"

#include <cstdio>

#include "chip/uart.h"
#include "protocol/serial_protocol.h"

namespace bench {

namespace {

constexpr int kTries = 3;

// The length byte counts header and payload together, so their sum must not exceed 255 or the cast
// cuts it short.
std::vector<std::uint8_t> packet(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out;
  out.push_back(static_cast<std::uint8_t>(payload.size() + SERIAL_PACKET_HEADER_SIZE));
  out.push_back(SerialPacketChecksum(payload.data(), static_cast<std::uint32_t>(payload.size())));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Most significant byte first: 0x00012345 goes out as 00 01 23 45.
void putWord(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::string hex(std::uint8_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
}

}  // namespace

RelayClient::RelayClient(Fleet& fleet, ChipBoard& relay) : fleet_(fleet), relay_(relay) {
  relay_.chip().uart0().setTransmitObserver([this](const Uart::LineByte& b) { received(b.value); });
}

// The observer holds this object's address, so it must be gone before the client is.
RelayClient::~RelayClient() { relay_.chip().uart0().setTransmitObserver({}); }

void RelayClient::queue(std::string what, std::vector<std::uint8_t> bytes, bool withStatus, bool noAckIsAnAnswer) {
  steps_.push_back(Step{std::move(what), std::move(bytes), withStatus, noAckIsAnAnswer});
}

void RelayClient::inject(const std::vector<std::uint8_t>& bytes) {
  toAdapter_ += bytes.size();
  relay_.chip().uart0().sendToChip(bytes, relay_.now());
}

// The prefix shares one injection with the next packet, so an acknowledgement reaches the adapter
// ahead of it; with no step left it goes alone.
void RelayClient::startNext(std::vector<std::uint8_t> prefix) {
  if (steps_.empty() || failure_) {
    state_ = State::Idle;
    if (!prefix.empty()) inject(prefix);
    finished();
    return;
  }
  tries_ = 1;
  state_ = State::Answer;
  prefix.insert(prefix.end(), steps_.front().packet.begin(), steps_.front().packet.end());
  inject(prefix);
}

void RelayClient::received(std::uint8_t byte) {
  ++fromAdapter_;
  if (state_ == State::Idle || steps_.empty()) return;
  // Refers into the queue, so it is dead after pop_front() or clear(); failure texts are therefore
  // built before the queue is emptied.
  const Step& step = steps_.front();
  switch (state_) {
    case State::Idle:
      return;
    case State::Answer:
    case State::StatusAnswer: {
      const bool status = state_ == State::StatusAnswer;
      if (byte == SERIAL_ACK) {
        if (status) {
          state_ = State::Reply;
          reply_.clear();
        } else if (step.withStatus) {
          state_ = State::StatusAnswer;
          // The status request gets its own count of sends.
          tries_ = 1;
          inject(packet({SERIAL_CMD_GET_STATUS}));
        } else {
          lastStatus_ = SERIAL_STATUS_SUCCESS;
          steps_.pop_front();
          startNext();
        }
      } else if (byte == SERIAL_NAK && tries_ < kTries) {
        // With kTries at 3, two refusals each bring a resend and the third ends in the failure
        // below; a byte that is neither ACK nor NAK ends there at once.
        ++tries_;
        inject(status ? packet({SERIAL_CMD_GET_STATUS}) : step.packet);
      } else {
        failure_ = "the adapter answered the " + step.what + (status ? "'s status request" : "") + " with " +
                   hex(byte);
        steps_.clear();
        state_ = State::Idle;
        finished();
      }
      return;
    }
    case State::Reply: {
      reply_.push_back(byte);
      if (reply_.size() < SERIAL_STATUS_REPLY_SIZE) return;
      const bool good = reply_[0] == SERIAL_STATUS_REPLY_SIZE && reply_[1] == reply_[2];
      if (!good) {
        // The count is shared with refused status requests: one refusal and one bad reply raise it
        // from 1 to 3, and the next bad reply ends the run.
        if (tries_ >= kTries) {
          failure_ = "the status reply after the " + step.what + " failed its check";
          steps_.clear();
          state_ = State::Idle;
          finished();
          return;
        }
        ++tries_;
        state_ = State::StatusAnswer;
        // Refuses the damaged reply ahead of the repeated request.
        std::vector<std::uint8_t> again{SERIAL_NAK};
        const auto request = packet({SERIAL_CMD_GET_STATUS});
        again.insert(again.end(), request.begin(), request.end());
        inject(again);
        return;
      }
      lastStatus_ = reply_[SERIAL_STATUS_REPLY_STATUS_OFFSET];
      const bool ok = lastStatus_ == SERIAL_STATUS_SUCCESS;
      const bool answered = lastStatus_ == SERIAL_STATUS_NO_ACK && step.noAckIsAnAnswer;
      if (!ok && !answered) {
        failure_ = "the adapter reports status " + hex(lastStatus_) + " after the " + step.what;
        steps_.clear();
      } else {
        steps_.pop_front();
      }
      // A reply that passed its check is acknowledged even if it reports a failure; the queue is
      // empty then, so startNext() sends only this byte and finishes.
      startNext({SERIAL_ACK});
      return;
    }
  }
}

void RelayClient::finished() {
  // The caller's next step comes right after this byte, wherever the
  // fleet's slice would have ended.
  fleet_.endSlice(relay_.now());
}

std::uint8_t RelayClient::run(const std::string& what) {
  failure_.reset();
  startNext();
  const bool done = fleet_.runUntil([this] { return state_ == State::Idle; }, limit_);
  if (!done) {
    // Dropped so that the next command does not begin with leftover steps; bytes arriving in Idle
    // are merely counted.
    steps_.clear();
    state_ = State::Idle;
    throw RelayError("the adapter did not finish the " + what + " within " +
                     std::to_string(secondsFromPicos(limit_)) + " s");
  }
  if (failure_) throw RelayError(*failure_);
  return lastStatus_;
}

void RelayClient::select(std::uint32_t identifier, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> payload{SERIAL_CMD_SELECT};
  putWord(payload, identifier);
  payload.insert(payload.end(), data.begin(), data.end());
  queue("select", packet(payload), true);
  run("select");
}

bool RelayClient::ping() {
  // The last argument lets a no-acknowledgement status end the run without a throw, so that it
  // comes back as false.
  queue("ping", packet({SERIAL_CMD_PING}), true, true);
  return run("ping") == SERIAL_STATUS_SUCCESS;
}

void RelayClient::download(std::uint32_t address, std::uint32_t size) {
  std::vector<std::uint8_t> payload{SERIAL_CMD_DOWNLOAD};
  putWord(payload, address);
  putWord(payload, size);
  queue("download", packet(payload), true);
  run("download");
}

void RelayClient::sendImage(const std::vector<std::uint8_t>& image) {
  for (std::size_t offset = 0; offset < image.size(); offset += SERIAL_SEND_DATA_MAX_BYTES) {
    const std::size_t n = std::min<std::size_t>(SERIAL_SEND_DATA_MAX_BYTES, image.size() - offset);
    std::vector<std::uint8_t> payload{SERIAL_CMD_SEND_DATA};
    payload.insert(payload.end(), image.begin() + static_cast<std::ptrdiff_t>(offset),
                   image.begin() + static_cast<std::ptrdiff_t>(offset + n));
    queue("data packet at image byte " + std::to_string(offset), packet(payload), true);
  }
  const Picos limit = limit_;
  // One limit for each full packet plus one more: 600 bytes go as 252, 252 and 96 and get 1 + 2 =
  // 3 limits.
  limit_ = limit * (1 + image.size() / SERIAL_SEND_DATA_MAX_BYTES);
  try {
    run("image");
  } catch (...) {
    // Restored on a throw too, or later commands would keep the stretched limit.
    limit_ = limit;
    throw;
  }
  limit_ = limit;
}

void RelayClient::reset() {
  // The adapter reports a reset once its frame has left, or that it never did.
  queue("reset", packet({SERIAL_CMD_RESET}), true);
  run("reset");
}

}  // namespace bench
