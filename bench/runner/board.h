// A board on the test bench: one chip and a processor that runs a firmware
// program on it in virtual time.
//
// The program runs on a fiber of its own, on the caller's thread, and only
// while the caller asks (runFor/runUntil); between runs it is paused at a
// register access, a delay or a basic block, and the caller may look at and
// change the chip freely. Callbacks of peripheral models run on the fiber.
#ifndef BENCH_RUNNER_BOARD_H
#define BENCH_RUNNER_BOARD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chip/tm4c123.h"

namespace bench {

class Processor;

// A program as flashed onto a board: its entry after reset and the handlers
// of its vector table, by vector number (16 + interrupt number).
struct Program {
  std::string name;
  std::function<void()> main;
  std::vector<std::pair<unsigned, void (*)()>> handlers;
};

class Board {
 public:
  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Tm4c123& chip() { return *chip_; }
  Picos now() const;

  // Writes a vector table at flash 0 whose reset vector and handler words
  // lead to the program (as a probe flashing its image would).
  void flash(const Program& program);
  // Resets the chip and starts the processor at the reset vector in flash.
  void powerOn();
  void start(const Program& program) {
    flash(program);
    powerOn();
  }
  // Stops the processor for good (as pulling the power would) and resets the
  // peripherals; flash keeps its contents. powerOn starts it again.
  void powerOff();

  // Runs the program (and the chip's events) for a span of virtual time, or
  // up to an absolute time. A ModelFault met by the program is thrown here.
  void runFor(Picos span);
  void runUntil(Picos when);
  // Runs until `done` holds (checked at every register access, delay step
  // and event) or `limit` of virtual time has passed; returns whether it held.
  bool runUntil(const std::function<bool()>& done, Picos limit);

  // The reason the processor left the program for good (ROM serial loader,
  // end of the program's main), if it did.
  std::optional<std::string> halted() const;
  // Register accesses, delay steps and interrupts the program has made.
  std::uint64_t seamCalls() const;
  std::uint64_t interruptsTaken() const;
  // Called on the program's fiber whenever control enters bound code (reset
  // vector, branch, call through an address), with the code's name.
  void onEnter(std::function<void(const std::string&)> observer);

  // Lets each access of a long polling loop stand for `factor` accesses (1,
  // the default: every access costs its cycles). For boards paced to the wall
  // clock; a loop bounded by a count of reads then lasts longer.
  void setPollAcceleration(unsigned factor);

  // Basic blocks of timed code the program has run.
  std::uint64_t blocksRun() const;

  // From a model callback inside a run: end the run when the register access
  // or block under way is over.
  void yieldSoon();

  // The processor's main stack pointer.
  std::uint32_t stackPointer() const;

 private:
  std::unique_ptr<Tm4c123> chip_;
  std::unique_ptr<Processor> cpu_;
};

}  // namespace bench

#endif  // BENCH_RUNNER_BOARD_H
