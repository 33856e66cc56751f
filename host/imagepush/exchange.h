// The update steps through the relay adapter's serial link:
//
//   select + status, ping + status, download(address, size) + status,
//   the image in send-data packets of up to 252 bytes, each + status,
//   reset + status (success once the reset frame has left for the bus).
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
#include <string>
#include <vector>

#include "packets.h"
#include "serial/serial_port.h"
#include "session_observer.h"
#include "transport.h"
#include "wire_trace.h"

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

class RelayExchange : public UpdateTransport {
 public:
  // The port must be configured for the adapter's line.
  // `trace` (when given) hears every byte written and read.
  RelayExchange(hostserial::SerialPort& port, SessionObserver& observer,
                ExchangeTimeouts timeouts = {}, WireTrace* trace = nullptr);

  void select(std::uint32_t identifier, const std::vector<std::uint8_t>& data) override;
  // The adapter tells one answer from none; two answers to one ping reach
  // it as a failed acknowledgement, that is as none.
  PingAnswer ping() override;
  void download(std::uint32_t address, std::uint32_t size) override;
  std::size_t maxDataStep() const override { return SERIAL_SEND_DATA_MAX_BYTES; }
  void sendData(const std::uint8_t* data, const DataStep& step) override;
  ResetSeen reset() override;

 private:
  void send(const std::string& what, const Packet& packet, std::chrono::milliseconds answerWithin);
  std::uint8_t queryStatus(const std::string& after);
  void expectSuccess(const std::string& after, const std::string& meaning);
  // `meaning` follows a NO_ACK status, or any status with `anyStatus`.
  [[noreturn]] void failWith(std::uint8_t status, const std::string& after,
                             const std::string& meaning, bool anyStatus = false);
  void writeAll(const std::string& what, const std::uint8_t* data, std::size_t size);
  std::size_t read(const std::string& what, std::uint8_t* data, std::size_t size,
                   std::chrono::milliseconds within);

  hostserial::SerialPort& port_;
  SessionObserver& observer_;
  ExchangeTimeouts timeouts_;
  WireTrace* trace_;
};

}  // namespace imagepush

#endif  // IMAGEPUSH_EXCHANGE_H
