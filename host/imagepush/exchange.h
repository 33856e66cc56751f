// The update exchange with the relay adapter, as the PC drives it:
//
//   ping + status, download(address, size) + status,
//   the image in send-data packets of up to 252 bytes, each + status,
//   reset.
//
// The adapter answers every packet with one byte, SERIAL_ACK or SERIAL_NAK
// (bad checksum, packet dropped); a NAKed packet goes out again. A status
// request is answered by the answer byte and then the status reply 03 s s,
// which the PC answers in turn: SERIAL_ACK when its check holds, SERIAL_NAK
// otherwise, and then it asks again.
#ifndef IMAGEPUSH_EXCHANGE_H
#define IMAGEPUSH_EXCHANGE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "packets.h"
#include "serial/serial_port.h"

namespace imagepush {

struct ExchangeTimeouts {
  // The answer byte to a command packet: the adapter's receive interrupt
  // sends it about a millisecond after the last byte; the margin is for
  // adapters behind slow USB bridges and for simulated ones.
  std::chrono::milliseconds answer{2000};
  // The answer byte to a status request and the status reply after it: the
  // adapter takes the request in only once its CAN side has finished the
  // command before, up to 32 acknowledged frames for a full data packet.
  std::chrono::milliseconds statusReply{5000};
};

// Tries of one packet (or one status reply) before the exchange gives up.
constexpr int kTries = 3;

enum class Failure {
  kPort,             // the port failed a write
  kNoAnswer,         // no answer byte in time
  kNotAcknowledged,  // NAK on every try, or a byte that is neither answer
  kNoStatusReply,    // the status reply did not come (whole) in time
  kBadStatusReply,   // the status reply failed its check on every try
  kStatus,           // a status other than SERIAL_STATUS_SUCCESS
};

class UpdateFailure : public std::runtime_error {
 public:
  UpdateFailure(Failure kind, const std::string& message, std::uint8_t status = 0)
      : std::runtime_error(message), kind_(kind), status_(status) {}

  Failure kind() const { return kind_; }
  // The reported status, for kStatus.
  std::uint8_t status() const { return status_; }

 private:
  Failure kind_;
  std::uint8_t status_;
};

// What the exchange has got done; every call comes from run().
class ExchangeObserver {
 public:
  virtual ~ExchangeObserver() = default;
  virtual void pinged() = 0;
  virtual void downloadAccepted(std::uint32_t address, std::size_t size) = 0;
  virtual void dataAcknowledged(std::size_t bytesDone, std::size_t total) = 0;
  // A packet was NAKed, or a status reply failed its check ("the adapter
  // NAKed the ping packet"), and the packet goes out again as try
  // `tryNumber` of kTries.
  virtual void retrying(const std::string& reason, int tryNumber) = 0;
  virtual void resetSent() = 0;
};

class UpdateExchange {
 public:
  // The port must be configured for the adapter's line.
  UpdateExchange(hostserial::SerialPort& port, ExchangeObserver& observer,
                 ExchangeTimeouts timeouts = {});

  // Writes the image to the selected node at `address` and resets it; throws
  // UpdateFailure at the first packet that does not succeed.
  void run(const std::vector<std::uint8_t>& image, std::uint32_t address);

  // The number of send-data packets an image of that size takes.
  static std::size_t dataPacketCount(std::size_t imageSize);

 private:
  void send(const std::string& what, const Packet& packet, std::chrono::milliseconds answerWithin);
  std::uint8_t queryStatus(const std::string& after);
  void expectSuccess(const std::string& after, const std::string& meaning);
  void writeAll(const std::string& what, const std::uint8_t* data, std::size_t size);

  hostserial::SerialPort& port_;
  ExchangeObserver& observer_;
  ExchangeTimeouts timeouts_;
};

}  // namespace imagepush

#endif  // IMAGEPUSH_EXCHANGE_H
