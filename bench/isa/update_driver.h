// The relay adapter's part in an update, played by a bus's test node against
// one node: the select frame, ping, download, the image in data frames of up
// to 8 bytes each awaiting its acknowledgement, reset. Everything runs in the
// node board's virtual time: each wait runs the board until the node's
// acknowledgement frame has been delivered, or a limit passed.
#ifndef BENCH_ISA_UPDATE_DRIVER_H
#define BENCH_ISA_UPDATE_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "isa/isa_board.h"

namespace bench {

class UpdateDriver {
 public:
  static constexpr std::uint32_t kSelectId = 0x1F028000;
  static constexpr std::uint32_t kAppAddress = 0x1000;

  // Byte 0 and 1 of an acknowledgement frame.
  struct Answer {
    std::uint8_t code;
    std::uint8_t detail;  // 0 when the frame had one byte
  };

  struct UpdateResult {
    enum class Status {
      Accepted,  // every frame, the last included, answered with success
      Refused,   // a frame was answered with a reason (`answer`)
      NoAnswer,  // a frame went unanswered within the limit
      Stopped,   // the stop condition held first
    };
    Status status;
    Answer answer;       // the last answer (zero without one)
    std::size_t offset;  // image bytes acknowledged before the update ended
  };

  // `node` is the name the node's board was attached to the bus under.
  UpdateDriver(IsaBoard& board, CanBus& bus, std::string node,
               Picos answerLimit = picosFromMillis(100));

  // Ends every wait early, for cuts at a chosen moment; checked while the
  // board runs. stopped() then tells.
  void setStop(std::function<bool()> stop) { stop_ = std::move(stop); }
  bool stopped() const { return stop_ && stop_(); }
  // Runs after every answer, with the board stopped just past it.
  void onAnswer(std::function<void(const Answer&)> hook) { onAnswer_ = std::move(hook); }

  // The select frame with `code` as its one data byte; returns once the
  // frame has been delivered (the adapter awaits nothing either).
  bool select(std::uint8_t code);
  // Select, then a ping every `retry` until the updater answers one.
  bool selectAndReachUpdater(std::uint8_t code, Picos limit = picosFromSeconds(3),
                             Picos retry = picosFromMillis(50));

  std::optional<Answer> ping();
  // Address and size, each least significant byte first.
  std::optional<Answer> download(std::uint32_t address, std::uint32_t size);
  // One data frame of 1 to 8 bytes.
  std::optional<Answer> sendData(const std::uint8_t* data, std::size_t length);
  // Download at kAppAddress, then the image in frames of 8 bytes.
  UpdateResult update(const std::vector<std::uint8_t>& image);
  // The reset frame; nothing is awaited. Returns once it was delivered.
  bool reset();

  std::size_t answers() const { return state_->answers; }

 private:
  struct State {
    std::size_t answers = 0;
    Answer last{0, 0};
    std::size_t delivered = 0;  // the test node's frames delivered
  };

  std::optional<Answer> exchange(const CanFrame& frame);
  bool deliver(const CanFrame& frame);

  IsaBoard& board_;
  CanBus& bus_;
  Picos answerLimit_;
  std::function<bool()> stop_;
  std::function<void(const Answer&)> onAnswer_;
  // Shared with the bus's listener, which may outlive the driver.
  std::shared_ptr<State> state_;
};

}  // namespace bench

#endif  // BENCH_ISA_UPDATE_DRIVER_H
