#include "exchange.h"

#include <cstdio>

namespace imagepush {
namespace {

std::string HexByte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
  return text;
}

std::string Millis(std::chrono::milliseconds span) { return std::to_string(span.count()) + " ms"; }

}  // namespace

RelayExchange::RelayExchange(hostserial::SerialPort& port, SessionObserver& observer,
                             ExchangeTimeouts timeouts, WireTrace* trace)
    : port_(port), observer_(observer), timeouts_(timeouts), trace_(trace) {}

void RelayExchange::select(std::uint32_t identifier, const std::vector<std::uint8_t>& data) {
  send("select packet", SelectPacket(identifier, data), timeouts_.answer);
  expectSuccess("the select", "the adapter could not put the select frame on the bus");
}

PingAnswer RelayExchange::ping() {
  send("ping packet", PingPacket(), timeouts_.answer);
  const std::uint8_t status = queryStatus("the ping");
  if (status == SERIAL_STATUS_SUCCESS) return PingAnswer::kOne;
  if (status == SERIAL_STATUS_NO_ACK) return PingAnswer::kNone;
  failWith(status, "the ping", "");
}

void RelayExchange::download(std::uint32_t address, std::uint32_t size) {
  send("download packet", DownloadPacket(address, size), timeouts_.answer);
  expectSuccess("the download",
                "the node refused the download; does the image fit its application area?");
}

void RelayExchange::sendData(const std::uint8_t* data, const DataStep& step) {
  const std::string what = "data packet " + std::to_string(step.index) + " of " +
                           std::to_string(step.count) + " (image bytes " +
                           std::to_string(step.offset) + " to " +
                           std::to_string(step.offset + step.size - 1) + ")";
  send(what, SendDataPacket(data, step.size), timeouts_.answer);
  // The node answers the last frame only after its check and commit, so a
  // missing answer there may be a lost one after a good commit.
  expectSuccess(what, step.last()
                          ? "the node did not acknowledge the end of the image: either its check "
                            "failed, or it committed the image and the answer was lost; the image "
                            "may have been committed. The node stays in its boot loader: run "
                            "imagepush without --select / --node again to make sure"
                          : "the node did not acknowledge the data");
}

ResetSeen RelayExchange::reset() {
  send("reset packet", ResetPacket(), timeouts_.answer);
  // The adapter reports the reset once its frame has left, or failed to;
  // any other status (one that a restarted adapter gives) shows nothing.
  const std::uint8_t status = queryStatus("the reset");
  if (status == SERIAL_STATUS_SUCCESS) return ResetSeen::kLeft;
  const std::string meaning =
      status == SERIAL_STATUS_NO_ACK ? "the reset frame did not leave the adapter"
      : status == SERIAL_STATUS_NONE
          ? "the adapter restarted and has completed no command since: nothing shows that the "
            "reset frame left"
          : "nothing shows that the reset frame left the adapter";
  failWith(status, "the reset",
           meaning + ", so the node may still be in its boot loader with the image; run imagepush "
                     "without --select / --node again",
           true);
}

void RelayExchange::writeAll(const std::string& what, const std::uint8_t* data, std::size_t size) {
  if (trace_ != nullptr) trace_->sent(what, data, size);
  if (!port_.write(data, size)) {
    throw UpdateFailure(Failure::kPort, "writing the " + what + " to the port failed");
  }
}

std::size_t RelayExchange::read(const std::string& what, std::uint8_t* data, std::size_t size,
                               std::chrono::milliseconds within) {
  const std::size_t got = port_.read(data, size, within);
  if (trace_ != nullptr) trace_->received(what, data, got);
  return got;
}

void RelayExchange::send(const std::string& what, const Packet& packet,
                          std::chrono::milliseconds answerWithin) {
  for (int tryNumber = 1;; ++tryNumber) {
    // Nothing that came before belongs to this packet's answer.
    port_.discardInput();
    writeAll(what, packet.data(), packet.size());
    std::uint8_t answer = 0;
    if (read("answer to the " + what, &answer, 1, answerWithin) != 1) {
      throw UpdateFailure(Failure::kNoAnswer,
                          "no answer byte to the " + what + " within " + Millis(answerWithin));
    }
    if (answer == SERIAL_ACK) return;
    if (answer != SERIAL_NAK) {
      // Not a dropped packet: sending it again could relay it twice.
      throw UpdateFailure(Failure::kNotAcknowledged, "the " + what + " was answered " +
                                                         HexByte(answer) +
                                                         ", neither ACK (0xCC) nor NAK (0x33)");
    }
    if (tryNumber == kTries) {
      throw UpdateFailure(Failure::kNotAcknowledged,
                          "the " + what + " was answered NAK (bad checksum) on all " +
                              std::to_string(kTries) + " tries");
    }
    observer_.retrying("the adapter NAKed the " + what, tryNumber + 1);
  }
}

std::uint8_t RelayExchange::queryStatus(const std::string& after) {
  const std::string request = "status request after " + after;
  std::uint8_t reply[SERIAL_STATUS_REPLY_SIZE] = {};
  for (int tryNumber = 1;; ++tryNumber) {
    send(request, GetStatusPacket(), timeouts_.statusReply);
    const std::size_t got = read("status reply", reply, sizeof reply, timeouts_.statusReply);
    if (got != sizeof reply) {
      throw UpdateFailure(Failure::kNoStatusReply,
                          "no status reply after " + after + " within " +
                              Millis(timeouts_.statusReply) + " (got " + std::to_string(got) +
                              " of 3 bytes" + (got > 0 ? ": " + HexBytes(reply, got) : "") + ")");
    }
    const bool good = IsStatusReply(reply);
    const std::uint8_t answer = good ? SERIAL_ACK : SERIAL_NAK;
    writeAll("answer to the status reply after " + after, &answer, 1);
    if (good) return reply[SERIAL_STATUS_REPLY_STATUS_OFFSET];
    if (tryNumber == kTries) {
      throw UpdateFailure(Failure::kBadStatusReply,
                          "the status reply after " + after + " failed its check on all " +
                              std::to_string(kTries) +
                              " tries (last: " + HexBytes(reply, sizeof reply) + ")");
    }
    observer_.retrying("the status reply after " + after + " failed its check (" +
                           HexBytes(reply, sizeof reply) + ")",
                       tryNumber + 1);
  }
}

void RelayExchange::expectSuccess(const std::string& after, const std::string& meaning) {
  const std::uint8_t status = queryStatus(after);
  if (status != SERIAL_STATUS_SUCCESS) failWith(status, after, meaning);
}

void RelayExchange::failWith(std::uint8_t status, const std::string& after,
                             const std::string& meaning, bool anyStatus) {
  const std::string name = StatusName(status);
  const bool known = name.compare(0, 7, "SERIAL_") == 0;
  std::string message = "the adapter reports " +
                        (known ? name + " (" + HexByte(status) + ")" : name) + " after " + after;
  if ((status == SERIAL_STATUS_NO_ACK || anyStatus) && !meaning.empty()) {
    message += ": " + meaning;
  } else if (status == SERIAL_STATUS_NONE) {
    message += ": the adapter restarted and has completed no command since, so this one may "
               "never have reached the bus; run the same command again";
  } else if (status == SERIAL_STATUS_UNKNOWN_CMD) {
    message += ": the adapter does not know the command";
  } else if (status == SERIAL_STATUS_INVALID_CMD) {
    message += ": the adapter found the packet's length wrong for its command";
  }
  throw UpdateFailure(Failure::kStatus, message, status);
}

}  // namespace imagepush
