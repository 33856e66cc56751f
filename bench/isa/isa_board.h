// A board whose processor runs the arm images themselves (the bytes a user
// flashes), instruction by instruction on the Unicorn engine, against the
// same chip model the host-compiled boards use. Everything outside flash,
// SRAM and the ROM's code goes to the chip's read/write entry; exception
// entry and return, priorities, WFI and the cycle count are done here.
//
// Single-threaded: the program runs only inside runUntil/runFor, on the
// caller's thread; between runs the chip may be looked at and changed.
#ifndef BENCH_ISA_ISA_BOARD_H
#define BENCH_ISA_ISA_BOARD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chip/tm4c123.h"

namespace bench {

class IsaCore;

class IsaBoard {
 public:
  explicit IsaBoard(std::string name = "board");  // owns its Tm4c123
  ~IsaBoard();
  IsaBoard(const IsaBoard&) = delete;
  IsaBoard& operator=(const IsaBoard&) = delete;

  const std::string& name() const { return name_; }
  Tm4c123& chip() { return *chip_; }

  // As a debug probe would: PT_LOAD segments (physical addresses) of an ELF,
  // or raw bytes at an address, into flash (erasing the pages they cover).
  // std::runtime_error naming the file and the problem on a bad file.
  void loadElf(const std::string& path);
  void loadBinary(const std::string& path, std::uint32_t address);
  void loadBytes(const std::vector<std::uint8_t>& bytes, std::uint32_t address);

  // The ROM's code (an ELF linked at 0x01004000). Without a call, the ROM
  // comes from defaultRomPath() at powerOn if that file exists; a program
  // that calls the ROM without one stops with a fault naming the file.
  void loadRom(const std::string& path);
  static std::string defaultRomPath();
  // Where the arm images of this build are (the arm preset's images folder).
  static std::string imagesDirectory();
  // imagesDirectory()/<file>; std::runtime_error naming the file and "build
  // the arm preset first" when it does not exist.
  static std::string imagePath(const std::string& file);

  void powerOn();   // chip reset, then SP and PC from the vector table at 0
  void powerOff();  // stops for good until powerOn; flash keeps its contents
  Picos now() const;  // the board's virtual time (its chip's timeline)

  // Runs the processor and the chip's events until the board's time reaches
  // `until`, yieldSoon() was called, or the board halted. A block of code
  // (straight-line instructions up to a branch) that starts before the end
  // runs whole, so the time may pass `until` by that block's cycles. A
  // ModelFault met by the program is rethrown here (its message names PC and
  // address); the board then stays halted until powerOn.
  void runUntil(Picos until);
  void runFor(Picos span);
  // Also ends when `done` holds (checked at events and peripheral accesses);
  // returns whether it held. `limit` is a span from now.
  bool runUntil(const std::function<bool()>& done, Picos limit);

  // From a model callback running inside runUntil (peripheral access,
  // timeline event): end the present run at the next instruction boundary.
  void yieldSoon();
  // See IsaCore::quietUntil.
  Picos quietUntil() const;

  // Why the processor left the program for good (the ROM's serial boot
  // loader), if it did.
  std::optional<std::string> halted() const;

  struct Stats {
    std::uint64_t instructions;
    std::uint64_t cycles;
    std::uint32_t pc;
    std::uint32_t lowestSp;  // the deepest main/process stack pointer reached
  };
  Stats stats() const;

  // Idle loops (delay loops, `b .`, loops that re-read registers or memory
  // that cannot change before the next event) skip towards that event with
  // the same results as running every instruction. On by default. A core in
  // WFI always sleeps to the next event, either way.
  void setFastForward(bool on);

  // A core register (0-15, 16 for xPSR) as the program left it at the end
  // of the last run.
  std::uint32_t coreRegister(unsigned n) const;
  // Exceptions taken (interrupts, SVC, faults run by the program's handlers).
  std::uint64_t exceptionsTaken() const;
  // Of stats().instructions, those fast-forward accounted for without running.
  std::uint64_t skippedInstructions() const;

 private:
  std::string name_;
  std::unique_ptr<Tm4c123> chip_;
  std::unique_ptr<IsaCore> core_;
};

}  // namespace bench

#endif  // BENCH_ISA_ISA_BOARD_H
