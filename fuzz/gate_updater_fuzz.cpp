// The boot loader's CAN updater on arbitrary frames. Each input is a list of
// frames (a kind byte, a length byte, the data); the updater takes them one
// at a time, as a bus delivers them, and between frames the harness checks:
// - no erase or program ever touches flash below the application area;
// - every frame is answered at most once;
// - the first two words of a download stay erased until all its bytes were
//   taken and the image checked out (the whole image in flash is checked
//   again here, in one piece, as the boot loader's own check does it);
// - the application's vector words at 0x1000 are never left programmed
//   unless the last download accepted there completed with a good image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board/direct_board.h"
#include "bus/can_frame.h"
#include "chip/can.h"
#include "chip/flash_ctrl.h"
#include "flashgate.h"
#include "inc/hw_can.h"
#include "inc/hw_memmap.h"
#include "protocol/can_update.h"

extern "C" {
// Bounds of the boot loader's variables, which the start-up code clears.
extern char __start_gate_vars[] __attribute__((weak));
extern char __stop_gate_vars[] __attribute__((weak));
}

namespace {

constexpr std::uint32_t kAckObject = 32;
constexpr std::uint32_t kErased = 0xFFFFFFFF;
constexpr std::uint8_t kBootPattern = 0x5A;  // what the boot loader's area holds

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// The frames an input stands for.
std::vector<bench::CanFrame> Frames(const std::uint8_t* data, std::size_t size) {
  static const std::uint32_t kIds[] = {UPDATE_MSG_PING, UPDATE_MSG_DOWNLOAD, UPDATE_MSG_SEND_DATA,
                                       UPDATE_MSG_SEND_DATA, UPDATE_MSG_SEND_DATA, UPDATE_MSG_SEND_DATA,
                                       UPDATE_MSG_RESET};
  std::vector<bench::CanFrame> frames;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t kind = data[at++];
    const std::uint8_t shape = data[at++];
    bench::CanFrame frame;
    const unsigned pick = kind & 7;
    if (pick < 7) {
      frame.id = kIds[pick];
    } else {
      frame.id = (static_cast<std::uint32_t>(kind) << 21) ^ (static_cast<std::uint32_t>(shape) << 7) ^ 0x1F020000;
    }
    frame.extended = (shape & 0x80) == 0;  // a standard identifier now and then
    if (!frame.extended) {
      frame.id &= 0x7FF;
    } else {
      frame.id &= 0x1FFFFFFF;
    }
    frame.dlc = static_cast<std::uint8_t>((shape & 0x0F) > 8 ? 8 : (shape & 0x0F));
    for (unsigned i = 0; i < frame.dlc && at < size; ++i) {
      frame.data[i] = data[at++];
    }
    frames.push_back(frame);
  }
  return frames;
}

std::uint32_t LittleEndian(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

class UpdaterRun {
 public:
  explicit UpdaterRun(std::vector<bench::CanFrame> frames) : frames_(std::move(frames)) {
    bench::FlashMemory& flash = board_.chip().flash();
    std::memset(flash.at(0), kBootPattern, APP_START_ADDRESS);
    if (__start_gate_vars != nullptr && __stop_gate_vars != nullptr) {
      std::memset(__start_gate_vars, 0, static_cast<std::size_t>(__stop_gate_vars - __start_gate_vars));
    }
    board_.setAccessBudget(50'000'000);
    board_.onWrite([this](std::uint32_t address, std::uint32_t value) { noteWrite(address, value); });
    board_.onDelay([this] { idle(); });
  }

  void run() {
    board_.run([] {
      ConfigureCAN();
      UpdaterCAN();
    });
    board_.run([this] { check(); });
    for (std::uint32_t i = 0; i < APP_START_ADDRESS; ++i) {
      if (*board_.chip().flash().at(i) != kBootPattern) {
        fuzz::Broken("the boot loader's flash changed", "at " + Hex(i));
      }
    }
  }

 private:
  struct Download {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    std::uint32_t taken = 0;  // data bytes answered with success
    bool complete = false;    // the last byte's answer was success
  };

  // An answer is a write of the acknowledgement object with a transmit request.
  void noteWrite(std::uint32_t address, std::uint32_t value) {
    if (address != CAN0_BASE + CAN_O_IF1CRQ && address != CAN0_BASE + CAN_O_IF2CRQ) {
      return;
    }
    const std::uint32_t number = (value & 0x3F) == 0 ? 32 : (value & 0x3F);
    if (number != kAckObject) {
      return;
    }
    const bench::CanController::MessageObject& obj = board_.chip().can0().object(kAckObject);
    if (obj.valid() && obj.transmitRequested() && obj.id() == UPDATE_MSG_ACK) {
      answers_.push_back(obj.dlc() > 0 ? std::optional<std::uint8_t>(obj.data[0]) : std::nullopt);
    }
  }

  // Between frames: the last one has been dealt with in full.
  void idle() {
    bench::Tm4c123& chip = board_.chip();
    // The bus: whatever the controller sends is acknowledged at once.
    bench::CanController& can = chip.can0();
    if (can.frameToSend()) {
      can.transmissionStarted();
      can.transmissionEnded(bench::TxResult::Ok);
    }
    if (can.object(1).newData() || can.object(kAckObject).transmitRequested() || chip.flashController().busy()) {
      return;  // not yet between frames
    }
    if (sent_ > 0) {
      settle(frames_[sent_ - 1]);
    }
    check();
    if (sent_ == frames_.size()) {
      throw fuzz::LeaveFirmware{"no more frames"};
    }
    answersBefore_ = answers_.size();
    chip.can0().frameReceived(frames_[sent_++]);
  }

  // What the frame's answer says about the download in progress.
  void settle(const bench::CanFrame& frame) {
    const std::size_t answers = answers_.size() - answersBefore_;
    if (answers > 1) {
      fuzz::Broken("one frame got several answers");
    }
    if (answers == 0 || !frame.extended) {
      return;
    }
    const std::optional<std::uint8_t> reason = answers_.back();
    const bool success = reason && *reason == UPDATE_ACK_SUCCESS;
    if (frame.id == UPDATE_MSG_DOWNLOAD && success) {
      download_ = Download{LittleEndian(frame.data.data()), LittleEndian(frame.data.data() + 4), 0, false};
      if (download_->start < APP_START_ADDRESS) {
        fuzz::Broken("a download below the application area was accepted", Hex(download_->start));
      }
    } else if (frame.id == UPDATE_MSG_SEND_DATA && download_ && !download_->complete) {
      if (success) {
        download_->taken += frame.dlc;
        if (download_->taken > download_->size) {
          fuzz::Broken("more data taken than the download announced");
        }
        download_->complete = download_->taken == download_->size;
      }
      // Any other answer leaves the image incomplete: its first words stay erased.
    }
  }

  void check() {
    bench::Tm4c123& chip = board_.chip();
    const std::vector<bench::FlashOperation>& ops = chip.flashController().operations();
    for (; opsSeen_ < ops.size(); ++opsSeen_) {
      if (ops[opsSeen_].address < APP_START_ADDRESS) {
        fuzz::Broken("flash below the application area was erased or programmed", Hex(ops[opsSeen_].address));
      }
    }
    bench::FlashMemory& flash = chip.flash();
    const bool vectors = flash.word(APP_START_ADDRESS) != kErased || flash.word(APP_START_ADDRESS + 4) != kErased;
    if (download_ && !download_->complete) {
      const std::uint32_t held = download_->size < 8 ? download_->size / 4 : 2;
      for (std::uint32_t i = 0; i < held; ++i) {
        if (flash.word(download_->start + 4 * i) != kErased) {
          fuzz::Broken("a download's first words were written before its last byte",
                       Hex(download_->start + 4 * i));
        }
      }
    }
    if (download_ && download_->complete) {
      const auto* image = reinterpret_cast<const std::uint32_t*>(flash.at(download_->start));
      const std::uint32_t result = CheckHeldImageCRC32(image, 0, image, download_->size);
      const bool written = flash.word(download_->start) != kErased;
      if (written && result > 1) {
        fuzz::Broken("the first words of an image that does not check out were written",
                     "check result " + std::to_string(result));
      }
    }
    if (vectors && !(download_ && download_->complete && download_->start == APP_START_ADDRESS)) {
      fuzz::Broken("vector words at 0x1000 written without a complete download there");
    }
  }

  fuzz::DirectBoard board_;
  std::vector<bench::CanFrame> frames_;
  std::size_t sent_ = 0;
  std::vector<std::optional<std::uint8_t>> answers_;
  std::size_t answersBefore_ = 0;
  std::size_t opsSeen_ = 0;
  std::optional<Download> download_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UpdaterRun run(Frames(data, size));
  run.run();
  return 0;
}
