/*
 * Runs a bridge program on a simulated board in virtual time and lets tests feed it, steer it and
 * read what comes out. The BridgeBench constructor clears the shared globals, starts the program
 * and returns once its set-up is over. A request then travels through one global word, which the
 * harness loop sets back to idle. FrameFeeder instead works from the board's timeline, where each
 * frame schedules the next.
 */
#include "bridge_bench.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "driverlib/can.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "inc/hw_memmap.h"
#include "inc/hw_nvic.h"
#include "twinpipe_bus.h"
#include "twinpipe_serial.h"

namespace twinpipe_test {

// Volatile, so that the harness loop reads it anew on each pass. Fill in the frame and its length
// before setting the request.
volatile std::uint32_t g_ui32HarnessRequest = kHarnessIdle;
std::uint8_t g_pui8HarnessFrame[8];
std::uint32_t g_ui32HarnessFrameLen;

int HarnessMain() {
  // Interrupts stay masked until both halves are set up, so no handler runs on a queue that does
  // not exist yet.
  IntMasterDisable();
  SysCtlClockSet(SYSCTL_SYSDIV_2_5 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
  InitCAN0();
  ConfigureUART();
  IntMasterEnable();
  for (;;) {
    const std::uint32_t request = g_ui32HarnessRequest;
    if (request != kHarnessIdle) {
      if (request == kHarnessCallErrorHandler) {
        CANErrorHandler();
      } else if (request == kHarnessSendFrame) {
        tCANMsgObject sFrame = {TWINPIPE_CAN_ID, 0, MSG_OBJ_NO_FLAGS, g_ui32HarnessFrameLen, g_pui8HarnessFrame};
        CANMessageSet(CAN0_BASE, TWINPIPE_TX_OBJECT, &sFrame, MSG_OBJ_TYPE_TX);
      }
      // Cleared only after the work, because harness() takes idle to mean done. For a frame that
      // means loaded, not yet sent.
      g_ui32HarnessRequest = kHarnessIdle;
    }
    SysCtlDelay(100);
  }
}

HandlerTable BridgeHandlers() { return {{INT_UART0, UART0IntHandler}, {INT_CAN0, CAN0IntHandler}}; }

BridgeBench::BridgeBench(std::function<void()> main, HandlerTable handlers)
    : BoardOnBus(kBusBitRate, kBridgeNode) {
  // Each board starts from the globals a reset would leave.
  std::memset(&g_sCANBuffer, 0, sizeof g_sCANBuffer);
  std::memset(&g_sUARTBuffer, 0, sizeof g_sUARTBuffer);
  g_ui32ErrFlag = 0;
  g_ui32HarnessRequest = kHarnessIdle;

  board().start(bench::Program{"twinpipe", std::move(main), std::move(handlers)});
  // The memset above left this pointer null, so a non-null value shows that set-up has reached the
  // UART half, which HarnessMain does last.
  const bool up = runUntil([] { return g_sUARTBuffer.buffer != nullptr; }, bench::picosFromMillis(20));
  if (!up) {
    throw std::runtime_error("the bridge did not finish its set-up within 20 ms");
  }
  // Past the unmasking of interrupts.
  runFor(bench::picosFromMicros(20));
}

std::vector<std::uint8_t> BridgeBench::canOutput() const {
  std::vector<std::uint8_t> out;
  for (const bench::CanFrame& f : bus().deliveredFrom(kBridgeNode)) {
    if (f.id != TWINPIPE_CAN_ID || f.extended || f.remote || f.dlc > 8) {
      throw std::runtime_error("the bridge sent an unexpected frame: " + bench::describe(f));
    }
    out.insert(out.end(), f.data.begin(), f.data.begin() + f.dlc);
  }
  return out;
}

void BridgeBench::harness(HarnessRequest request) {
  g_ui32HarnessRequest = request;
  if (!runUntil([] { return g_ui32HarnessRequest == kHarnessIdle; }, bench::picosFromMillis(1))) {
    throw std::runtime_error("the harness did not take its request");
  }
}

void BridgeBench::setInterruptEnabled(unsigned vector, bool enabled) {
  // Vectors 0 to 15 belong to the processor core. CAN0, vector 55, is interrupt 39: the second
  // register (offset 4), bit 7. Zero bits written to these registers change nothing, so no read is
  // needed first.
  const unsigned irq = vector - 16;
  writeRegister((enabled ? NVIC_EN0 : NVIC_DIS0) + 4 * (irq / 32), 1u << (irq % 32));
}

FrameFeeder::FrameFeeder(BridgeBench& bench, std::vector<std::uint8_t> bytes, bench::Picos start,
                         bench::Picos period)
    : bench_(bench), bytes_(std::move(bytes)), start_(start), period_(period) {
  // The event holds `this`, and the feeder keeps a reference to the bench, which must outlive it.
  event_ = bench_.board().chip().timeline().at(start_, [this] { offerNext(); });
}

FrameFeeder::~FrameFeeder() {
  // An event left pending would call into a destroyed feeder.
  if (event_) {
    bench_.board().chip().timeline().cancel(*event_);
  }
}

void FrameFeeder::offerNext() {
  // This event has fired, so its id must not be cancelled later.
  event_.reset();
  bench::CanFrame f = bench::CanFrame::standard(TWINPIPE_CAN_ID);
  // The last frame takes what is left: 20 bytes go out as 8, 8 and 4.
  f.dlc = static_cast<std::uint8_t>(std::min<std::size_t>(8, bytes_.size() - next_));
  std::copy(bytes_.begin() + next_, bytes_.begin() + next_ + f.dlc, f.data.begin());
  bench_.bus().send(f);
  next_ += f.dlc;
  frame_++;
  if (!done()) {
    // Counted from start_ rather than from now, so the frames keep to their grid.
    event_ = bench_.board().chip().timeline().at(start_ + frame_ * period_, [this] { offerNext(); });
  }
}

std::vector<std::uint8_t> Pattern(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> out(count);
  // The shifts below would keep a zero state at zero for ever; the added constant gives seed 0 a
  // usable start.
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < count; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<std::uint8_t>(x >> 11);
  }
  return out;
}

std::vector<std::uint8_t> QueueContents(const circular_buf_t& queue) {
  // Head equals tail both when empty and when full, so the flag decides. The mask handles
  // wrap-around: head 3 and tail 250 give 9 bytes.
  const std::uint32_t count = queue.full ? 256 : ((queue.head - queue.tail) & 0xFF);
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < count; i++) {
    out.push_back(queue.buffer[(queue.tail + i) & 0xFF]);
  }
  return out;
}

void FillQueue(circular_buf_t& queue, const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes) {
    // Bytes put before the queue filled up stay in it.
    if (!circular_buf_put(&queue, b)) {
      throw std::logic_error("FillQueue: the queue is full");
    }
  }
}

std::vector<std::uint8_t> DrainQueue(circular_buf_t& queue) {
  std::vector<std::uint8_t> out;
  std::uint8_t b = 0;
  while (circular_buf_get(&queue, &b)) {
    out.push_back(b);
  }
  return out;
}

bool IsInOrderSubsequence(const std::vector<std::uint8_t>& part, const std::vector<std::uint8_t>& whole) {
  std::size_t at = 0;
  for (std::uint8_t b : part) {
    // Taking the earliest match leaves the most of `whole` for the bytes still to come.
    while (at < whole.size() && whole[at] != b) {
      at++;
    }
    if (at == whole.size()) {
      return false;
    }
    // Step past the match, so that one byte cannot serve twice: {5, 5} is not in {5}.
    at++;
  }
  return true;
}

std::string FirstDifference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
  std::ostringstream os;
  os << "got " << got.size() << " bytes, want " << want.size();
  const std::size_t n = std::min(got.size(), want.size());
  for (std::size_t i = 0; i < n; i++) {
    if (got[i] != want[i]) {
      // The index is written before the switch to hex and stays decimal; unsigned() makes the
      // bytes print as numbers, not characters.
      os << "; first difference at byte " << i << ": 0x" << std::hex << unsigned(got[i]) << " instead of 0x"
         << unsigned(want[i]);
      return os.str();
    }
  }
  // One stream is the start of the other. Identical streams get only the two sizes.
  if (got.size() != want.size()) {
    os << "; equal for the first " << n;
  }
  return os.str();
}

}  // namespace twinpipe_test
