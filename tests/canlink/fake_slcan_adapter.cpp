// The fake adapter's side of the line sits here; RawPty opens the terminal.
#include "fake_slcan_adapter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "protocol/can_update.h"
#include "slcan_codec.h"

namespace canlink_test {
namespace {

[[noreturn]] void Fail(const char* what) {
  // errno is read here, so no call that may change it can come between the failing call and this
  // one.
  throw std::system_error(errno, std::generic_category(), what);
}

bool IsFrameCommand(char c) { return c == 't' || c == 'T' || c == 'r' || c == 'R'; }

}  // namespace

canlink::Frame ExtendedFrame(std::uint32_t id, const Bytes& data) {
  return canlink::Frame::make(id, true, data.data(), data.size());
}

canlink::Frame AckFrame(const Bytes& data) { return ExtendedFrame(UPDATE_MSG_ACK, data); }

// Keeps no state and ignores the index, so the same frame gets the same reply however often it
// comes. A standard frame whose id happens to match gets none.
NodeReply AckingNode(const canlink::Frame& frame, std::size_t) {
  NodeReply reply;
  if (frame.extended && (frame.id == UPDATE_MSG_PING || frame.id == UPDATE_MSG_DOWNLOAD ||
                         frame.id == UPDATE_MSG_SEND_DATA)) {
    reply.now.push_back(AckFrame({0x00}));
  }
  return reply;
}

FakeSlcanAdapter::FakeSlcanAdapter(AdapterOptions options, Node node)
    : options_(std::move(options)), node_(std::move(node)) {
  // Started in the body, not the initialiser list: listener_ is declared ahead of the mutex and
  // the buffers that listen() uses, and those must exist before the thread runs.
  listener_ = std::thread([this] { listen(); });
}

FakeSlcanAdapter::~FakeSlcanAdapter() {
  stopping_ = true;
  // The thread uses the members, so it has to end before they are destroyed. It sees stopping_
  // once its 5 ms poll and any answer under way are done.
  if (listener_.joinable()) listener_.join();
}

std::vector<std::string> FakeSlcanAdapter::commands() {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<canlink::Frame> FakeSlcanAdapter::busFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busFrames_;
}

void FakeSlcanAdapter::listen() {
  while (!stopping_) {
    pollfd entry{pty_.master(), POLLIN, 0};
    if (::poll(&entry, 1, 5) <= 0 || (entry.revents & POLLIN) == 0) continue;
    char chunk[256];
    const ssize_t got = ::read(pty_.master(), chunk, sizeof chunk);
    // A read can end in the middle of a command, so pendingLine_ carries the rest over: "t12" and
    // then "30\rO\r" give "t1230" and "O". A failed read returns -1 and skips the loop.
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\r') {
        take(pendingLine_);
        pendingLine_.clear();
      } else {
        pendingLine_ += chunk[i];
      }
    }
  }
}

void FakeSlcanAdapter::send(const std::string& text) {
  if (text.empty()) return;
  if (options_.answerDelay.count() > 0) std::this_thread::sleep_for(options_.answerDelay);
  // One write, so the answer and the frames after it arrive together.
  if (::write(pty_.master(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    Fail("write to pty master");
  }
}

void FakeSlcanAdapter::take(const std::string& line) {
  std::vector<canlink::Frame> heard;
  std::string answer = "\r";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded ahead of every early return, so commands a quiet adapter leaves unanswered are
    // listed too.
    commands_.push_back(line);
    if (options_.silent) return;
    if (line.empty() || !IsFrameCommand(line[0])) {
      const auto setup = options_.setupAnswers.find(line.empty() ? '\0' : line[0]);
      if (setup != options_.setupAnswers.end()) answer = setup->second;
      if (line == "O" && answer == "\r") {
        heard = options_.afterOpen;
        // An O lifts the limit only once a frame command has gone unanswered; the O that first
        // opens the channel leaves it in force.
        if (options_.answerAgainOnOpen && frameCommands_ > options_.answerFrameCommands) {
          options_.answerFrameCommands = SIZE_MAX;
        }
      }
    } else {
      const std::size_t command = frameCommands_++;
      // With a limit of 3, commands 0 to 2 are answered and the fourth raises the count to 4 and
      // returns.
      if (frameCommands_ > options_.answerFrameCommands) return;
      answer = command < options_.firstSendAnswers.size() ? options_.firstSendAnswers[command]
                                                          : options_.sendAnswer;
      if (answer != "\a") {
        const canlink::slcan::Event parsed = canlink::slcan::ParseLine(line);
        if (parsed.type != canlink::slcan::Event::Type::kFrame) {
          answer = "\a";
        } else {
          const std::size_t index = busFrames_.size();
          busFrames_.push_back(parsed.frame);
          // Runs with mutex_ held, so a node function that calls commands() or busFrames() would
          // deadlock.
          const NodeReply reply = node_(parsed.frame, index);
          // Frames held back from the previous accepted command go first, then the echo, then the
          // new reply. A refused command leaves later_ waiting.
          heard = later_;
          if (options_.echoSent) heard.push_back(parsed.frame);
          heard.insert(heard.end(), reply.now.begin(), reply.now.end());
          later_ = reply.later;
        }
      }
    }
  }

  std::string lines;
  for (const canlink::Frame& frame : heard) {
    std::string text = canlink::slcan::Encode(frame);
    if (options_.timestamps) {
      char stamp[8];
      std::snprintf(stamp, sizeof stamp, "%04x", static_cast<unsigned>(clock_));
      clock_ = static_cast<std::uint16_t>(clock_ + 7);
      // Goes in ahead of the line's last character, the closing CR. The stamps run 0000, 0007,
      // 000e.
      text.insert(text.size() - 1, stamp);
    }
    lines += text;
  }
  send(options_.framesBeforeAnswer ? lines + answer : answer + lines);
}

}  // namespace canlink_test
