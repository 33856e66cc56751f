// The relay adapter's serial side as the update tool meets it, on the master
// end of a pseudo-terminal whose slave the tool opens as its port. By default
// it answers like the adapter: SERIAL_ACK for every packet with a good
// checksum (SERIAL_NAK otherwise), and a status reply 03 s s of the last
// command's result after each status request, then it takes one answer byte
// from the PC. A script changes its reaction to chosen packets.
#ifndef TESTS_IMAGEPUSH_FAKE_ADAPTER_H
#define TESTS_IMAGEPUSH_FAKE_ADAPTER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "raw_pty.h"

namespace imagepush_test {

using Bytes = std::vector<std::uint8_t>;

// The node behind the adapter, for the pings a script does not decide: it
// answers them while in its updater, that is from its `firstAnswered` ping
// on (1: at once; counted again from a select, so a node answering at once
// is one already in its boot loader before it) until a reset, and with `staysInUpdater` after it too (a
// node whose boot loader did not start the image), or for its first
// `answeredAfterReset` pings after it (a node slow to restart).
// A ping nobody answers keeps the adapter waiting for the node before it
// takes the next packet: `unansweredPingTakes` (about 1.4 s on the bench).
struct FakeNode {
  int firstAnswered = 1;
  bool staysInUpdater = false;
  int answeredAfterReset = 0;
  std::chrono::milliseconds unansweredPingTakes{0};
};

class FakeAdapter {
 public:
  // How the adapter takes one packet.
  struct Reaction {
    enum class Answer { kAck, kNak, kSilent } answer = Answer::kAck;
    std::optional<std::uint8_t> strayAnswer;  // sent instead of the answer byte
    std::optional<std::uint8_t> status;       // the result a command leaves (default success)
    std::optional<Bytes> reply;               // a status request: sent instead of 03 s s
  };
  // By packet number, counting every packet the PC wrote from 1.
  using Script = std::map<int, Reaction>;

  using Node = FakeNode;

  explicit FakeAdapter(Script script = {}, Node node = {});
  ~FakeAdapter();
  FakeAdapter(const FakeAdapter&) = delete;
  FakeAdapter& operator=(const FakeAdapter&) = delete;

  // The device the tool opens.
  const std::string& device() const { return pty_.device(); }

  // Bytes that wait in the port's input before the tool starts.
  void preload(const Bytes& bytes);

  void start();

  struct Transcript {
    Bytes fromPc;                // every byte the PC wrote, in order
    Bytes toPc;                  // every byte the adapter wrote, in order
    std::vector<Bytes> packets;  // the PC's packets as framed by their size bytes
    std::vector<std::chrono::steady_clock::time_point> packetTimes;  // when each was whole
    Bytes replyAnswers;          // the PC's answers to status replies
  };
  // After the tool has ended: what went over the line, once it is quiet.
  Transcript finish();

 private:
  void listen();
  void take(std::uint8_t byte);
  void send(const Bytes& bytes);

  Script script_;
  test_support::RawPty pty_;
  std::thread listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  Transcript transcript_;
  // Framing state of the listener.
  Bytes pending_;
  bool awaitingReplyAnswer_ = false;
  std::uint8_t lastStatus_;
  Node node_;
  int pings_ = 0;
  int pingsAfterReset_ = 0;
  bool reset_ = false;
  std::chrono::steady_clock::time_point busyUntil_{};
};

}  // namespace imagepush_test

#endif  // TESTS_IMAGEPUSH_FAKE_ADAPTER_H
