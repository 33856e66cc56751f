/*
 * Plays the update adapter's side of the CAN protocol against a simulated node. The constructor's
 * listener collects the node's acknowledgements in acks_; exchange sends a frame and runs the
 * board until that list grows. The single commands reduce the answer to its first byte, and update
 * chains them into a whole transfer. reset and select expect no acknowledgement and only wait for
 * the bus to fall idle.
 */
#include "node_bench.h"

#include <algorithm>

#include "flashgate.h"
#include "gate/gate_image.h"
#include "hw/hw_core.h"
#include "protocol/can_update.h"

int hopper_main(void);

namespace test_support {

using bench::CanFrame;

std::vector<std::uint8_t> WordBytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

NodeBench::NodeBench() : BoardOnBus(kBitRate, kName) {
  bus().onFrame([this](const bench::BusRecord& r) {
    // Only delivered frames from the node itself count, so failed attempts and the test's own
    // frames never pass for an answer.
    if (r.sender == kName && r.outcome == bench::FrameOutcome::Delivered &&
        r.frame.id == UPDATE_MSG_ACK && r.frame.extended) {
      acks_.push_back(r);
    }
  });
  bench::installBootLoader(board().chip(), bench::hostFlashgateImage());
}

bench::AppImage NodeBench::hopperImage(std::uint32_t stackPointer) {
  bench::AppImageLayout layout;
  layout.name = "hopper";
  layout.entry = [] { hopper_main(); };
  layout.stackPointer = stackPointer;
  layout.resetVector = 0x00001A41;
  layout.size = 0xC00;
  layout.seed = 3;
  return bench::AppImage(layout);
}

bench::AppImage NodeBench::beaconImage(std::uint32_t size, std::optional<std::uint32_t> crcHeaderWord,
                                       std::uint32_t seed) {
  bench::AppImageLayout layout;
  layout.name = "beacon";
  // The entry captures this bench, so the image must not run after the bench is gone.
  layout.entry = [this] {
    beaconStarted_ = now();
    for (;;) {
      HwDelayLoop(0);
    }
  };
  layout.size = size;
  layout.resetVector = 0x00001101;
  layout.seed = seed;
  layout.crcHeaderWord = crcHeaderWord;
  return bench::AppImage(layout);
}

std::optional<CanFrame> NodeBench::exchange(const CanFrame& frame) {
  // Counted before sending, so that acknowledgements already stored do not satisfy the wait.
  const std::size_t before = acks_.size();
  bus().send(frame);
  if (!runUntil([&] { return acks_.size() > before; }, kAckLimit)) {
    return std::nullopt;
  }
  return acks_.back().frame;
}

namespace {
// A missing acknowledgement and one without data both give nothing; callers cannot tell them
// apart.
std::optional<std::uint8_t> reason(const std::optional<CanFrame>& ack) {
  if (!ack || ack->dataBytes() == 0) {
    return std::nullopt;
  }
  return ack->data[0];
}
}  // namespace

std::optional<std::uint8_t> NodeBench::ping() {
  return reason(exchange(CanFrame::extendedId(UPDATE_MSG_PING)));
}

std::optional<std::uint8_t> NodeBench::download(std::uint32_t address, std::uint32_t size) {
  CanFrame frame = CanFrame::extendedId(UPDATE_MSG_DOWNLOAD);
  frame.dlc = 8;
  // Both words go least significant byte first: address 0x1000 fills bytes 0 to 3 with 00 10 00
  // 00, and size 0xC00 fills bytes 4 to 7 with 00 0C 00 00.
  for (unsigned i = 0; i < 4; ++i) {
    frame.data[i] = static_cast<std::uint8_t>(address >> (8 * i));
    frame.data[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  return reason(exchange(frame));
}

std::optional<std::uint8_t> NodeBench::sendData(const std::vector<std::uint8_t>& bytes) {
  CanFrame frame = CanFrame::extendedId(UPDATE_MSG_SEND_DATA);
  // The caller must keep to eight bytes, as sendPacket does; the length is not checked here.
  frame.dlc = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), frame.data.begin());
  return reason(exchange(frame));
}

// A full packet of 252 bytes takes 32 frames, 31 of eight bytes and one of four. A refusal is
// included as the last answer, while silence adds none, so a short list without a refusal means a
// timeout.
std::vector<std::uint8_t> NodeBench::sendPacket(const std::uint8_t* bytes, std::uint32_t count) {
  std::vector<std::uint8_t> answers;
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t chunk = std::min<std::uint32_t>(8, count - done);
    const auto answer = sendData(std::vector<std::uint8_t>(bytes + done, bytes + done + chunk));
    if (!answer) {
      break;
    }
    answers.push_back(*answer);
    if (*answer != UPDATE_ACK_SUCCESS) {
      break;
    }
    done += chunk;
  }
  return answers;
}

void NodeBench::reset() {
  bus().send(CanFrame::extendedId(UPDATE_MSG_RESET));
  runUntil([this] { return bus().idle(); }, kAckLimit);
}

void NodeBench::select(std::uint8_t code) {
  bus().send(CanFrame::extendedId(kSelectId, {code}));
  runUntil([this] { return bus().idle(); }, kAckLimit);
}

std::optional<std::uint8_t> NodeBench::update(const bench::AppImage& image) {
  image.bind(board().chip());  // the image's code comes with it
  auto answer = ping();
  // An empty optional also differs from success, so an unanswered ping returns nothing from here.
  if (answer != UPDATE_ACK_SUCCESS) {
    return answer;
  }
  answer = download(bench::AppImageLayout::kBase, image.size());
  if (answer != UPDATE_ACK_SUCCESS) {
    return answer;
  }
  const std::uint8_t* bytes = image.bytes().data();
  for (std::uint32_t done = 0; done < image.size(); done += kPacketBytes) {
    const std::uint32_t count = std::min(kPacketBytes, image.size() - done);
    const std::vector<std::uint8_t> answers = sendPacket(bytes + done, count);
    if (!answers.empty() && answers.back() != UPDATE_ACK_SUCCESS) {
      return answers.back();
    }
    // Refusals have returned above, so a shortfall can only be silence. The division rounds up:
    // 252 bytes need 259 / 8 = 32 answers.
    if (answers.size() != (count + 7) / 8) {
      return std::nullopt;  // a frame went unanswered
    }
  }
  return UPDATE_ACK_SUCCESS;
}

// Each unanswered ping uses up kAckLimit of simulated time, which moves the loop on; the last one
// may run past the limit.
bool NodeBench::awaitUpdater(bench::Picos limit) {
  const bench::Picos end = now() + limit;
  while (now() < end) {
    if (ping() == UPDATE_ACK_SUCCESS) {
      return true;
    }
  }
  return false;
}

}  // namespace test_support
