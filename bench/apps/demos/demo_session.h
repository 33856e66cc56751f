// A simulated board running one demo's arm image, its serial console copied
// to the terminal as the bytes leave the UART, in step with the wall clock.
#ifndef BENCH_APPS_DEMOS_DEMO_SESSION_H
#define BENCH_APPS_DEMOS_DEMO_SESSION_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "bus/can_bus.h"
#include "chip/timeline.h"
#include "demo_options.h"
#include "isa/isa_board.h"

namespace demos {

// The demos' bus rate.
constexpr std::uint32_t kDemoBitRate = 125000;

// Writes every byte the board sends on UART0 to a stream, flushed at once
// so the terminal shows it as the board sends it.
class ConsoleEcho {
 public:
  ConsoleEcho(bench::Uart& uart, std::FILE* out);
  ~ConsoleEcho();
  ConsoleEcho(const ConsoleEcho&) = delete;
  ConsoleEcho& operator=(const ConsoleEcho&) = delete;

 private:
  bench::Uart& uart_;
};

// Holds virtual time back to the wall clock: a second of board time takes
// a second of the user's.
class WallClockPacer {
 public:
  explicit WallClockPacer(bench::Picos virtualStart);
  // Sleeps until the wall clock has caught up with `virtualNow`.
  void keepPace(bench::Picos virtualNow) const;

 private:
  std::chrono::steady_clock::time_point wallStart_;
  bench::Picos virtualStart_;
};

// A node that sends the transmitter demo's frames: identifier 1, a 32-bit
// counter least significant byte first, once every period.
class CountingPeer {
 public:
  CountingPeer(bench::CanBus& bus, bench::Picos first, bench::Picos period);
  // Queues every frame due before `until`.
  void queueUntil(bench::Picos until);

 private:
  bench::CanBus& bus_;
  bench::Picos next_;
  bench::Picos period_;
  std::uint32_t counter_ = 0;
};

// One board running the demo's image (the bytes a user flashes) with its
// CAN0 on a 125 kbit/s bus. Unless the options say --alone, the bus's test
// node acknowledges the board's frames.
class DemoSession {
 public:
  // `image` is the arm build's ELF file name, such as "pulsar.elf".
  DemoSession(const DemoOptions& options, const std::string& image, const std::string& nodeName);
  DemoSession(const DemoSession&) = delete;
  DemoSession& operator=(const DemoSession&) = delete;

  bench::CanBus& bus() { return bus_; }
  bench::IsaBoard& board() { return board_; }

  // Runs the board in slices of 10 ms until the run time is up (or for
  // ever). `beforeSlice` is called between slices with the slice's end, so
  // a peer can queue what it sends meanwhile. Returns the exit code: 0, or
  // 1 after printing why the board stopped.
  int run(const std::function<void(bench::Picos)>& beforeSlice = {});

 private:
  DemoOptions options_;
  std::string program_;
  bench::IsaBoard board_;
  bench::CanBus bus_;
};

// The whole program: reads the command line, builds the session, runs it.
// `peer` adds what a demo's peer node does between slices.
int runDemo(int argc, char** argv, const DemoDescription& demo,
            const std::function<std::function<void(bench::Picos)>(DemoSession&, const DemoOptions&)>& peer = {});

}  // namespace demos

#endif  // BENCH_APPS_DEMOS_DEMO_SESSION_H
