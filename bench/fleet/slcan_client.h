// The PC side of an slcan adapter on the fleet's bus, played in virtual
// time: what the PC writes reaches the adapter `latency` later and what the
// adapter writes reaches the PC `latency` later (the pseudo-terminal or USB
// link between them), and the fleet runs while the PC waits. The host
// tools' update exchange runs on it unchanged, as it runs on a real adapter.
#ifndef BENCH_FLEET_SLCAN_CLIENT_H
#define BENCH_FLEET_SLCAN_CLIENT_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fleet.h"
#include "frame_channel.h"
#include "slcan/slcan_device.h"
#include "slcan_codec.h"
#include "update_session.h"

namespace bench {

class SlcanClient : public canlink::FrameChannel {
 public:
  // Attaches the adapter to the fleet's bus and opens its channel at the
  // bus's bit rate. Throws canlink::LinkError when the adapter refuses.
  SlcanClient(Fleet& fleet, Picos latency);
  ~SlcanClient() override;
  SlcanClient(const SlcanClient&) = delete;
  SlcanClient& operator=(const SlcanClient&) = delete;

  // For an UpdateSession on this channel. The session counts its time-outs
  // on the wall clock, and this channel's waits in virtual time: a time-out
  // far beyond any answer keeps a stalled host from cutting a wait short.
  static canlink::UpdateTimeouts sessionTimeouts() { return canlink::UpdateTimeouts{std::chrono::seconds(10)}; }

  // Returns once the adapter has answered that it queued the frame.
  void send(const canlink::Frame& frame) override;
  // `within` counts in virtual time.
  std::optional<canlink::Frame> receive(std::chrono::milliseconds within) override;
  // The adapter hands back no frame it sent.
  canlink::Departure awaitDeparture(std::chrono::milliseconds) override { return canlink::Departure::kUnknown; }

 private:
  // Both directions of the line, as the adapter sees them.
  class Line : public SerialLink {
   public:
    std::vector<std::uint8_t> readAvailable() override { return std::exchange(fromPc_, {}); }
    void write(const std::vector<std::uint8_t>& bytes) override {
      toPc_.insert(toPc_.end(), bytes.begin(), bytes.end());
    }
    std::size_t backlog() const override { return 0; }
    void deliver(const std::string& text) { fromPc_.insert(fromPc_.end(), text.begin(), text.end()); }
    std::vector<std::uint8_t> take() { return std::exchange(toPc_, {}); }

   private:
    std::vector<std::uint8_t> fromPc_, toPc_;
  };

  // A command that must be answered with CR.
  void require(const std::string& text);
  void write(const std::string& text);
  // Hands the adapter what has reached it and queues its output for the
  // PC; true when it wrote anything.
  bool serviceAdapter();
  // The next thing the adapter said, once it has reached the PC; none when
  // nothing has by `until`.
  std::optional<canlink::slcan::Event> nextEvent(Picos until);
  // The next answer to a command; frames heard meanwhile are kept.
  canlink::slcan::Event answer(const std::string& what);

  Fleet& fleet_;
  Picos latency_;
  Line line_;
  SlcanDevice device_;
  std::deque<std::pair<Picos, std::string>> toAdapter_;
  std::deque<std::pair<Picos, std::vector<std::uint8_t>>> toPc_;
  canlink::slcan::Reader reader_;
  std::deque<canlink::Frame> received_;
};

}  // namespace bench

#endif  // BENCH_FLEET_SLCAN_CLIENT_H
