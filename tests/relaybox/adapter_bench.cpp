#include "adapter_bench.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "chip/can.h"
#include "chip/scs.h"
#include "chip/uart.h"
#include "driverlib/sysctl.h"
#include "protocol/can_update.h"
#include "relay_bus.h"
#include "relay_serial.h"

int relaybox_main(void);

namespace relaytest {

namespace {
// 8N1 at 115200 baud: ten bit periods a byte.
constexpr double kByteSeconds = 10.0 / 115200.0;

// Select and reset frames are left out, so the reply function is not called for them.
bool IsUpdateFrame(const CanFrame& frame) {
  return frame.extended &&
         (frame.id == UPDATE_MSG_PING || frame.id == UPDATE_MSG_DOWNLOAD || frame.id == UPDATE_MSG_SEND_DATA);
}
}  // namespace

// The size byte counts itself and the checksum, while the checksum is the low byte of the
// payload's sum alone: payload 24 01 02 03 (hex) becomes 06 2A 24 01 02 03.
std::vector<std::uint8_t> Packet(const std::vector<std::uint8_t>& payload) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : payload) {
    sum += b;
  }
  std::vector<std::uint8_t> packet{static_cast<std::uint8_t>(payload.size() + 2), static_cast<std::uint8_t>(sum)};
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

std::string Describe(const std::vector<CanFrame>& frames) {
  std::string out;
  for (const CanFrame& f : frames) {
    out += bench::describe(f) + " ";
  }
  return out;
}

// The data must fit the frame's data array, as the copy does not check the length.
CanFrame ExtendedFrame(std::uint32_t id, const std::vector<std::uint8_t>& data) {
  CanFrame frame = CanFrame::extendedId(id);
  frame.dlc = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), frame.data.begin());
  return frame;
}

CanFrame AckFrame(const std::vector<std::uint8_t>& data) { return ExtendedFrame(UPDATE_MSG_ACK, data); }

void BringUpLinks() {
  SysCtlClockSet(SYSCTL_SYSDIV_2_5 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
  g_ui32SysClock = SysCtlClockGet();
  InitConsole();
  InitCan();
}

namespace {
volatile bool g_bNever = false;
}  // namespace

void Idle() {
  // Reads a flag for ever, as firmware waits on one: its blocks let time run on.
  for (;;) {
    static_cast<void>(g_bNever);
  }
}

AdapterBench::AdapterBench() : BoardOnBus(kCanBitRate, kAdapterNode) {
  bus().onFrame([this](const bench::BusRecord& record) {
    if (record.sender != kAdapterNode || record.outcome != bench::FrameOutcome::Delivered || !reply_ ||
        !IsUpdateFrame(record.frame)) {
      return;
    }
    if (std::optional<CanFrame> answer = reply_(record.frame)) {
      bus().send(*answer);
    }
  });
}

void AdapterBench::setNodeAcknowledging() {
  setNode([](const CanFrame&) { return std::optional<CanFrame>(AckFrame({0x00})); });
}

void AdapterBench::deliverToAdapter(const CanFrame& frame) { can().frameReceived(frame); }

void AdapterBench::start(std::function<void()> main) {
  board().start(bench::Program{"relaybox", std::move(main), {{21, Uart0IntHandler}}});
  ASSERT_TRUE(runUntil([this] { return ready; }, bench::picosFromMillis(50))) << "the program never got ready";
}

void AdapterBench::startAdapter() {
  board().start(bench::Program{"relaybox", [] { relaybox_main(); }, {{21, Uart0IntHandler}}});
  bench::Tm4c123& chip = board().chip();
  ASSERT_TRUE(runUntil([&chip] { return chip.scs().enabled(kUart0Irq) && !chip.can0().inInit(); },
                       bench::picosFromMillis(50)))
      << "the adapter never brought up UART0 and CAN0";
}

void AdapterBench::send(const std::vector<std::uint8_t>& bytes) {
  const Picos begin = std::max(now(), lastByteEnd_);
  uart().sendToChip(bytes, begin);
  lastByteEnd_ = begin + bench::picosFromSeconds(kByteSeconds * static_cast<double>(bytes.size()));
}

bool AdapterBench::runUntilFromAdapter(std::size_t count, Picos limit) {
  const bench::Uart& line = uart();
  return runUntil([&line, count] { return line.transmitted().size() >= count; }, limit);
}

}  // namespace relaytest
