// The PC side of the relay adapter's serial link, played in virtual time:
// each packet goes onto the adapter's UART0 receive line the moment the
// byte it waits for has left the adapter's transmit line, so the exchange
// runs as fast as the adapter and the bus allow. Steps queue up and run
// back to back; the fleet runs while the caller waits for them.
#ifndef BENCH_FLEET_RELAY_CLIENT_H
#define BENCH_FLEET_RELAY_CLIENT_H

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip_board.h"
#include "fleet.h"

namespace bench {

// The adapter did not answer in time, answered out of protocol, or the
// relayed command failed.
class RelayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RelayClient {
 public:
  // Takes the adapter's UART0 transmit observer while it lives.
  RelayClient(Fleet& fleet, ChipBoard& relay);
  ~RelayClient();
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  // Each waits at most `limit` of virtual time and throws RelayError unless
  // the adapter reports success (ping: returns false for "no acknowledgement").
  void select(std::uint32_t identifier, const std::vector<std::uint8_t>& data);
  bool ping();
  void download(std::uint32_t address, std::uint32_t size);
  // The whole image in send-data packets of up to 252 bytes, back to back.
  void sendImage(const std::vector<std::uint8_t>& image);
  void reset();

  void setLimit(Picos limit) { limit_ = limit; }
  // Bytes that crossed the line in each direction so far.
  std::uint64_t bytesToAdapter() const { return toAdapter_; }
  std::uint64_t bytesFromAdapter() const { return fromAdapter_; }

 private:
  struct Step {
    std::string what;
    std::vector<std::uint8_t> packet;
    bool withStatus;
    bool noAckIsAnAnswer = false;  // a ping nobody answered is a result, not a failure
  };
  enum class State { Idle, Answer, StatusAnswer, Reply };

  void queue(std::string what, std::vector<std::uint8_t> packet, bool withStatus, bool noAckIsAnAnswer = false);
  // Runs the queued steps; the status of the last one.
  std::uint8_t run(const std::string& what);
  void startNext(std::vector<std::uint8_t> prefix = {});
  void inject(const std::vector<std::uint8_t>& bytes);
  void received(std::uint8_t byte);
  // The queued steps are over.
  void finished();

  Fleet& fleet_;
  ChipBoard& relay_;
  Picos limit_ = picosFromSeconds(5);
  std::deque<Step> steps_;
  State state_ = State::Idle;
  int tries_ = 0;
  std::vector<std::uint8_t> reply_;
  std::uint8_t lastStatus_ = 0;
  std::optional<std::string> failure_;
  std::uint64_t toAdapter_ = 0;
  std::uint64_t fromAdapter_ = 0;
};

}  // namespace bench

#endif  // BENCH_FLEET_RELAY_CLIENT_H
