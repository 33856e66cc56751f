// A board running arm images instruction by instruction on a CAN bus whose
// test node plays the other nodes, and tiny hand-assembled programs.
#ifndef TESTS_ISA_ISA_BENCH_H
#define TESTS_ISA_ISA_BENCH_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "isa/isa_board.h"

namespace isatest {

constexpr const char* kBoardNode = "board";

// The arm image's path; fails the test (by exception) when it was not built.
std::string image(const std::string& file);

class IsaBench {
 public:
  explicit IsaBench(std::uint32_t bitRate = 125000);

  bench::IsaBoard board;
  bench::CanBus bus;

  // Loads the images (ELF files of the arm build) and powers the board.
  void start(const std::vector<std::string>& images);

  // Everything the board sent on UART0, and its complete lines without "\r\n".
  std::string console() const;
  std::vector<std::string> lines() const;
  bool runUntilLines(std::size_t count, bench::Picos limit);
  bool runUntilDelivered(std::size_t count, bench::Picos limit);
  std::vector<bench::BusRecord> delivered() const;
  // The bus as a candump log.
  std::string candump() const;
};

// What a run leaves that a user could see: console bytes with their times,
// the bus trace, flash, and the processor's counters.
struct RunResult {
  std::vector<std::pair<bench::Picos, std::uint8_t>> console;
  std::string trace;
  std::vector<std::uint8_t> flash;
  std::uint64_t instructions;
  std::uint64_t skipped;
  std::uint64_t cycles;
  std::uint32_t pc;
  bench::Picos now;
};
RunResult resultOf(IsaBench& b);

// A program of Thumb halfwords placed at 0x100, behind a vector table whose
// stack pointer is the top of SRAM and whose reset vector leads to the code.
// `handlers` maps exception numbers to code addresses (Thumb bit added).
std::vector<std::uint8_t> tinyProgram(const std::vector<std::uint16_t>& code,
                                      const std::map<unsigned, std::uint32_t>& handlers = {},
                                      const std::map<std::uint32_t, std::vector<std::uint16_t>>& more = {});
constexpr std::uint32_t kTinyCode = 0x100;

}  // namespace isatest

#endif  // TESTS_ISA_ISA_BENCH_H
