// The command line of canbench.
#ifndef CANBENCH_OPTIONS_H
#define CANBENCH_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_clocks.h"
#include "board_images.h"
#include "chip/timeline.h"
#include "chip/uart.h"

namespace canbench {

// Exit codes; a bad command line is 1, as for every program of the project.
enum ExitCode {
  kExitDone = 0,
  kExitUsage = 1,
  kExitFailed = 2,       // the bench could not run
  kExitUntilMissed = 3,  // a --until text never appeared
  kExitPathInUse = 4,    // another running bench owns a serial port path
};

struct BoardOption {
  std::string name;
  std::vector<bench::ImageFile> images;
};

// A host-compiled board: the firmware program's own sources, linked into
// canbench, run natively on the same bus (under a debugger or the
// sanitizers, say).
struct HostOption {
  std::string name;
  std::string program;
};

struct UartOption {
  std::string board;
  std::string path;  // the symbolic link to the pseudo-terminal
  unsigned uart = 0;  // UARTn of the board
};

struct ClockOption {
  std::string board;
  bench::ClockDeviation deviation;
};

// Outside circuitry on a GPIO pin from a virtual time on: driven to a
// level, or let go (the pin floats to its pull resistor).
struct InputOption {
  std::string board;
  char port = 'A';
  unsigned pin = 0;
  std::optional<bool> level;  // none: released
  bench::Picos when = 0;
};

// An error on the receive line of a board's UART at a virtual time.
struct UartErrorOption {
  std::string board;
  unsigned uart = 0;
  bench::Uart::LineError error = bench::Uart::LineError::Framing;
  bench::Picos when = 0;
};

struct Options {
  std::vector<BoardOption> boards;
  std::vector<HostOption> hosts;
  std::vector<UartOption> uarts;
  std::optional<unsigned> nodes;  // the update chain: relay + node1..nodeN
  std::string images;             // folder of the arm images for --nodes
  std::optional<double> seconds;
  bool fast = false;
  std::string candump;
  std::string pcap;
  std::string slcan;
  std::vector<std::string> until;  // stop once a console or log line holds each
  bool report = false;
  // Clock deviation: off (every clock exact) unless a seed or a board's
  // own deviation is given; a board's own wins over the seed's.
  std::optional<std::uint64_t> clockSeed;
  std::vector<ClockOption> clocks;
  std::vector<InputOption> inputs;
  std::vector<UartErrorOption> uartErrors;
  bool help = false;
  bool version = false;
};

extern const char* const kUsage;
// The pseudo-terminal of the adapter in the update chain, unless --uart names one.
extern const char* const kDefaultRelayPty;

// The programs --host takes.
const std::vector<std::string>& hostProgramNames();

// NAME:PORTPIN=LEVEL@SECONDS, as node1:PF4=0@1.5; LEVEL is 0, 1 or z.
InputOption parseInputOption(const std::string& text);

// NAME[:UARTn]=ERROR@SECONDS, as node1:UART3=parity@0.5; ERROR is framing,
// parity, break or overrun.
UartErrorOption parseUartErrorOption(const std::string& text);

// The name of an error as the option writes it.
const char* lineErrorName(bench::Uart::LineError error);

// Throws std::invalid_argument naming the argument at fault.
Options parseOptions(const std::vector<std::string>& args);

}  // namespace canbench

#endif  // CANBENCH_OPTIONS_H
