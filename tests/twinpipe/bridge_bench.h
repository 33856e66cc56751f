// A bridge board on a 1 Mbit/s CAN bus with a test node, and the helpers
// the bridge's tests share.
#ifndef TESTS_TWINPIPE_BRIDGE_BENCH_H
#define TESTS_TWINPIPE_BRIDGE_BENCH_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_on_bus.h"
#include "twinpipe.h"

int twinpipe_main(void);

namespace twinpipe_test {

constexpr std::uint32_t kBusBitRate = 1000000;
constexpr const char* kBridgeNode = "twinpipe";
// One 8N1 character at 115200 baud.
constexpr bench::Picos kCharTime = bench::kPicosPerSecond * 10 / 115200;
// The receive time-out: 32 bit periods without a character.
constexpr bench::Picos kTimeoutTime = bench::kPicosPerSecond * 32 / 115200;

using HandlerTable = std::vector<std::pair<unsigned, void (*)()>>;

// What the module-test program does when the test asks (see HarnessMain).
enum HarnessRequest : std::uint32_t {
  kHarnessIdle = 0,
  kHarnessCallErrorHandler = 1,  // CANErrorHandler() once
  kHarnessSendFrame = 2,         // the harness frame through object 1
};

// A program for the module tests: the clock, InitCAN0 and ConfigureUART as
// the bridge sets them up, then nothing but the test's requests, so the
// queues keep what the handlers put there.
int HarnessMain();
extern volatile std::uint32_t g_ui32HarnessRequest;
// Data and length of the frame kHarnessSendFrame sends (identifier 0x101).
extern std::uint8_t g_pui8HarnessFrame[8];
extern std::uint32_t g_ui32HarnessFrameLen;

// The vector table of the bridge: UART0 (21) and CAN0 (55).
HandlerTable BridgeHandlers();

class BridgeBench : public test_support::BoardOnBus {
 public:
  // Starts `main` (twinpipe_main or HarnessMain) on a fresh board whose
  // CAN0 sits on the bus, and runs it until both halves are set up.
  explicit BridgeBench(std::function<void()> main, HandlerTable handlers = BridgeHandlers());

  // Characters onto UART0's receive line, back to back from now on.
  void sendToBridge(const std::vector<std::uint8_t>& bytes) { uart().sendToChip(bytes, now()); }
  // Every byte UART0 has sent.
  std::vector<std::uint8_t> uartOutput() { return uartBytes(); }
  // The data of every frame the bridge got through, in bus order, after
  // checking that each is a standard data frame with identifier 0x101.
  std::vector<std::uint8_t> canOutput() const;

  // Asks HarnessMain for something and runs until it is done.
  void harness(HarnessRequest request);

  // Interrupt line enable in the interrupt controller, by vector number.
  void setInterruptEnabled(unsigned vector, bool enabled);
};

// The test node offering a byte stream in frames of 8 (identifier 0x101),
// frame k at start + k * period. Each frame is queued on the bus only when
// its time comes, so a long stream costs the bus no more than a short one.
class FrameFeeder {
 public:
  FrameFeeder(BridgeBench& bench, std::vector<std::uint8_t> bytes, bench::Picos start, bench::Picos period);
  FrameFeeder(const FrameFeeder&) = delete;
  FrameFeeder& operator=(const FrameFeeder&) = delete;
  ~FrameFeeder();

  // Every frame has been put on the bus.
  bool done() const { return next_ >= bytes_.size(); }

 private:
  void offerNext();

  BridgeBench& bench_;
  std::vector<std::uint8_t> bytes_;
  bench::Picos start_;
  bench::Picos period_;
  std::size_t next_ = 0;
  std::size_t frame_ = 0;
  std::optional<bench::Timeline::EventId> event_;
};

// Bytes that differ from their neighbours and from their index.
std::vector<std::uint8_t> Pattern(std::size_t count, std::uint32_t seed);

// The unread bytes of a queue, oldest first, without taking them.
std::vector<std::uint8_t> QueueContents(const circular_buf_t& queue);
// Puts bytes from the test's side (the program must be paused); the queue
// must have room for them.
void FillQueue(circular_buf_t& queue, const std::vector<std::uint8_t>& bytes);
// Takes every byte from the test's side.
std::vector<std::uint8_t> DrainQueue(circular_buf_t& queue);

// Whether `part` appears in `whole` in order (not necessarily adjacent).
bool IsInOrderSubsequence(const std::vector<std::uint8_t>& part, const std::vector<std::uint8_t>& whole);

// A readable account of where two byte streams first differ.
std::string FirstDifference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want);

}  // namespace twinpipe_test

#endif  // TESTS_TWINPIPE_BRIDGE_BENCH_H
