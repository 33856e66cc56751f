// A relay adapter board on a CAN bus, with the test playing the PC on UART0
// and the update node on the bus.
#ifndef TESTS_RELAYBOX_ADAPTER_BENCH_H
#define TESTS_RELAYBOX_ADAPTER_BENCH_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board_on_bus.h"
#include "bus/can_frame.h"
#include "byte_text.h"

namespace relaytest {

using bench::CanFrame;
using bench::Picos;
using test_support::Hex;

constexpr std::uint32_t kCanBitRate = 125000;
constexpr unsigned kUart0Irq = 5;  // interrupt 21 as a line of the controller
constexpr const char* kAdapterNode = "relaybox";

// Size byte, checksum byte, payload.
std::vector<std::uint8_t> Packet(const std::vector<std::uint8_t>& payload);
// The frames one after another, as a failure message shows them.
std::string Describe(const std::vector<CanFrame>& frames);
CanFrame ExtendedFrame(std::uint32_t id, const std::vector<std::uint8_t>& data);
// An acknowledgement frame of the node with these data bytes.
CanFrame AckFrame(const std::vector<std::uint8_t>& data);

// What the adapter's main program does before its loop: the 80 MHz clock,
// UART0 and CAN0.
void BringUpLinks();
// An idle main loop: spins on memory without touching a register.
[[noreturn]] void Idle();

class AdapterBench : public test_support::BoardOnBus {
 public:
  // Answer of the node to one ping, download or data frame; none is silence.
  using NodeReply = std::function<std::optional<CanFrame>(const CanFrame&)>;

  AdapterBench();

  // Starts a program with Uart0IntHandler at vector 21 and runs it until it
  // sets `ready` (or, for the adapter's own main, until both links are up).
  void start(std::function<void()> main);
  void startAdapter();

  // The PC's side of UART0.
  void send(const std::vector<std::uint8_t>& bytes);
  void sendPacket(const std::vector<std::uint8_t>& payload) { send(Packet(payload)); }
  std::vector<std::uint8_t> fromAdapter() { return uartBytes(); }
  // Runs until the adapter has sent `count` bytes in all; false at the limit.
  bool runUntilFromAdapter(std::size_t count, Picos limit);
  // End of the last stop bit of the last byte sent to the adapter so far.
  Picos lastByteEnd() const { return lastByteEnd_; }

  // The node's side of the bus.
  void setNode(NodeReply reply) { reply_ = std::move(reply); }
  // Acknowledges every update frame with byte 0 = 0.
  void setNodeAcknowledging();
  std::vector<CanFrame> framesFromAdapter() const { return bus().deliveredFrom(kAdapterNode); }
  // Puts a frame into the adapter's controller at once, as if it had just
  // come off the bus; between runs this lands at a moment of the test's
  // choosing, which the bus's own timing could not hit.
  void deliverToAdapter(const CanFrame& frame);

  volatile bool ready = false;

 private:
  NodeReply reply_;
  Picos lastByteEnd_ = 0;
};

}  // namespace relaytest

#endif  // TESTS_RELAYBOX_ADAPTER_BENCH_H
