/*
 * Drives one simulated board in short slices of virtual time. runDemo parses the arguments, builds
 * the session and asks the optional peer factory for a callback. For each slice, run calls that
 * callback, advances the board, checks for a halt and, unless --fast is set, sleeps until the wall
 * clock catches up. Console bytes go out through an observer on UART0 for as long as run lasts.
 */
#include "demo_session.h"

#include <exception>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "chip/can.h"
#include "chip/peripheral.h"
#include "chip/uart.h"

namespace demos {

ConsoleEcho::ConsoleEcho(bench::Uart& uart, std::FILE* out) : uart_(uart) {
  uart_.setTransmitObserver([out](const bench::Uart::LineByte& byte) {
    std::fputc(byte.value, out);
    std::fflush(out);
  });
}

ConsoleEcho::~ConsoleEcho() { uart_.setTransmitObserver({}); }

WallClockPacer::WallClockPacer(bench::Picos virtualStart)
    : wallStart_(std::chrono::steady_clock::now()), virtualStart_(virtualStart) {}

void WallClockPacer::keepPace(bench::Picos virtualNow) const {
  // Picoseconds to nanoseconds: 10 ms is 10,000,000,000 ps, or 10,000,000 ns. Deadlines count from
  // the fixed start, so oversleeping in one slice does not add up over the run.
  const auto elapsed = std::chrono::nanoseconds((virtualNow - virtualStart_) / 1000);
  std::this_thread::sleep_until(wallStart_ + elapsed);
}

CountingPeer::CountingPeer(bench::CanBus& bus, bench::Picos first, bench::Picos period)
    : bus_(bus), next_(first), period_(period) {}

// With the first frame at 500 ms, a slice ending at 500 ms queues nothing and one ending at 510 ms
// queues it. next_ and counter_ carry over between calls, so back-to-back slices neither repeat
// nor skip a frame. period_ must be above zero, or the loop would not end.
void CountingPeer::queueUntil(bench::Picos until) {
  while (next_ < until) {
    bench::CanFrame frame = bench::CanFrame::standard(
        1, {static_cast<std::uint8_t>(counter_), static_cast<std::uint8_t>(counter_ >> 8),
            static_cast<std::uint8_t>(counter_ >> 16), static_cast<std::uint8_t>(counter_ >> 24)});
    bus_.sendAt(next_, frame);
    ++counter_;
    next_ += period_;
  }
}

// board_ must stay declared before bus_, which takes the chip's timeline when it is constructed.
DemoSession::DemoSession(const DemoOptions& options, const std::string& image, const std::string& nodeName)
    : options_(options), program_(nodeName), board_(nodeName), bus_(board_.chip().timeline(), kDemoBitRate) {
  bus_.attach(board_.chip().can0(), nodeName);
  bus_.setPeerAcknowledges(!options_.alone);
  board_.loadElf(bench::IsaBoard::imagePath(image));
  board_.powerOn();
}

int DemoSession::run(const std::function<void(bench::Picos)>& beforeSlice) {
  constexpr bench::Picos kSlice = bench::picosFromMillis(10);
  const bench::Picos start = board_.now();
  const bench::Picos end = options_.seconds ? start + bench::picosFromSeconds(*options_.seconds)
                                            : std::numeric_limits<bench::Picos>::max();
  ConsoleEcho echo(board_.chip().uart0(), stdout);
  const WallClockPacer pacer(start);
  try {
    while (board_.now() < end) {
      // Comparing the time left avoids adding a slice to a clock near its limit; a 25 ms run goes
      // in steps of 10, 10 and 5 ms.
      const bench::Picos sliceEnd = end - board_.now() > kSlice ? board_.now() + kSlice : end;
      if (beforeSlice) {
        beforeSlice(sliceEnd);
      }
      board_.runUntil(sliceEnd);
      if (const auto reason = board_.halted()) {
        std::cerr << "\n" << program_ << ": the board stopped: " << *reason << "\n";
        return kDemoExitFailed;
      }
      if (!options_.fast) {
        pacer.keepPace(board_.now());
      }
    }
  } catch (const bench::ModelFault& fault) {
    std::cerr << "\n" << program_ << ": the chip model met an access it cannot honour: " << fault.what()
              << "\n";
    return kDemoExitFailed;
  }
  return kDemoExitDone;
}

int runDemo(int argc, char** argv, const DemoDescription& demo,
            const std::function<std::function<void(bench::Picos)>(DemoSession&, const DemoOptions&)>& peer) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = parseCommandLine(args, demo, std::cout, std::cerr);
  if (!parsed.options) {
    return parsed.exitCode;
  }
  try {
    DemoSession session(*parsed.options, demo.program + ".elf", demo.program);
    // The callback may hold references into session, which is declared first and so outlives it.
    const auto beforeSlice = peer ? peer(session, *parsed.options) : std::function<void(bench::Picos)>{};
    return session.run(beforeSlice);
  } catch (const std::exception& e) {
    std::cerr << demo.program << ": " << e.what() << "\n";
    return kDemoExitFailed;
  }
}

}  // namespace demos
