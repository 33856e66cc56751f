// A chip model whose firmware runs on the calling thread, for fuzzing: the
// register seam goes straight to the chip, every access costs a few cycles of
// virtual time (so flash operations and UART bytes complete), and nothing
// is delivered behind the caller's back: a harness calls handlers itself.
#ifndef FUZZ_BOARD_DIRECT_BOARD_H
#define FUZZ_BOARD_DIRECT_BOARD_H

#include <cstdint>
#include <functional>
#include <string>

#include "chip/tm4c123.h"

namespace fuzz {

// Thrown from inside the seam to leave firmware that never returns.
struct LeaveFirmware {
  std::string why;
};

class DirectBoard {
 public:
  DirectBoard();
  ~DirectBoard();
  DirectBoard(const DirectBoard&) = delete;
  DirectBoard& operator=(const DirectBoard&) = delete;

  bench::Tm4c123& chip() { return chip_; }
  bench::Picos now() { return chip_.timeline().now(); }

  // Runs firmware code with this board behind the seam. LeaveFirmware ends
  // it quietly; anything else the code throws passes on.
  void run(const std::function<void()>& code);

  // Moves virtual time on, running the chip's events on the way.
  void advanceTo(bench::Picos when);

  // Called in every delay the firmware makes (its idle points).
  void onDelay(std::function<void()> hook) { onDelay_ = std::move(hook); }
  // Called after every register write, with its address and value.
  void onWrite(std::function<void(std::uint32_t, std::uint32_t)> hook) { onWrite_ = std::move(hook); }
  // Register accesses a run may make before it is taken for stuck.
  void setAccessBudget(std::uint64_t accesses) { budget_ = accesses; }

  // The board whose firmware runs on the calling thread.
  static DirectBoard& current();

  // The seam's operations.
  std::uint32_t read(std::uint32_t address, unsigned size);
  void write(std::uint32_t address, std::uint32_t value, unsigned size);
  void delay(std::uint32_t count);
  std::uint32_t stackPointer() const { return sp_; }
  void setStackPointer(std::uint32_t value) { sp_ = value; }
  std::uint32_t setMask(bool masked);

 private:
  void spend(std::uint64_t cycles);

  bench::Tm4c123 chip_;
  std::function<void()> onDelay_;
  std::function<void(std::uint32_t, std::uint32_t)> onWrite_;
  std::uint64_t budget_ = 1'000'000;
  std::uint64_t accesses_ = 0;
  std::uint32_t lastRead_ = 0;
  unsigned sameReads_ = 0;  // reads of lastRead_ in a row, no write between
  std::uint32_t sp_ = 0x20008000;
  bool masked_ = false;
  DirectBoard* outer_ = nullptr;
};

// Ends the fuzz run with a report of a broken invariant.
[[noreturn]] void Broken(const char* what, const std::string& detail = {});

}  // namespace fuzz

#endif  // FUZZ_BOARD_DIRECT_BOARD_H
