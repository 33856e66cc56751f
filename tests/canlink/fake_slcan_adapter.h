// An slcan adapter with one node behind it, on the master end of a
// pseudo-terminal whose slave the PC side opens as its port. It answers the
// set-up and transmit commands the way the options say and lets a node
// function answer each frame that goes out on its bus.
#ifndef TESTS_CANLINK_FAKE_SLCAN_ADAPTER_H
#define TESTS_CANLINK_FAKE_SLCAN_ADAPTER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "raw_pty.h"

namespace canlink_test {

using Bytes = std::vector<std::uint8_t>;

// What the node puts on the bus after one frame reached it.
struct NodeReply {
  std::vector<canlink::Frame> now;    // sent with the adapter's answer to this frame
  std::vector<canlink::Frame> later;  // sent with its answer to the next frame command
};

// The node's reaction to the index-th frame on the bus (from 0).
using Node = std::function<NodeReply(const canlink::Frame& frame, std::size_t index)>;

struct AdapterOptions {
  // Answers to the set-up commands by their first letter; CR otherwise.
  std::map<char, std::string> setupAnswers;
  // The answer to a transmit command: "\r", "z\r", "Z\r" or "\a".
  std::string sendAnswer = "\r";
  // Answers to the first transmit commands, before sendAnswer applies.
  std::vector<std::string> firstSendAnswers;
  bool silent = false;                       // answers nothing at all
  std::size_t answerFrameCommands = SIZE_MAX;  // after this many, it goes quiet
  bool answerAgainOnOpen = false;  // after an O it answers for good (the adapter was replugged)
  std::chrono::milliseconds answerDelay{0};  // before every answer
  bool timestamps = false;                   // received lines carry 4 digits of ms
  bool framesBeforeAnswer = false;           // the node's frames come before the CR
  bool echoSent = false;                     // each sent frame comes back as a received line
  std::vector<canlink::Frame> afterOpen;     // frames heard right after the channel opened
};

class FakeSlcanAdapter {
 public:
  FakeSlcanAdapter(AdapterOptions options, Node node);
  ~FakeSlcanAdapter();
  FakeSlcanAdapter(const FakeSlcanAdapter&) = delete;
  FakeSlcanAdapter& operator=(const FakeSlcanAdapter&) = delete;

  // The device the PC side opens.
  const std::string& device() const { return pty_.device(); }

  // Every command line the PC wrote, without its CR, in order.
  std::vector<std::string> commands();
  // The frames that went out on the bus (commands answered OK), in order.
  std::vector<canlink::Frame> busFrames();

 private:
  void listen();
  void take(const std::string& line);
  void send(const std::string& text);

  AdapterOptions options_;
  Node node_;
  test_support::RawPty pty_;
  std::thread listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<canlink::Frame> busFrames_;
  std::string pendingLine_;
  std::vector<canlink::Frame> later_;
  std::size_t frameCommands_ = 0;
  std::uint16_t clock_ = 0;
};

// Acknowledges ping, download and data frames with byte 0 = 0; nothing else.
NodeReply AckingNode(const canlink::Frame& frame, std::size_t index);

canlink::Frame AckFrame(const Bytes& data);
canlink::Frame ExtendedFrame(std::uint32_t id, const Bytes& data);

}  // namespace canlink_test

#endif  // TESTS_CANLINK_FAKE_SLCAN_ADAPTER_H
