// One run of canbench: the boards, their serial ports and consoles, the bus
// traces, and the loop that paces virtual time to the wall clock.
#ifndef CANBENCH_RUN_H
#define CANBENCH_RUN_H

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bus/file_sink.h"
#include "bus/trace_writer.h"
#include "canbench_options.h"
#include "chip/gpio.h"
#include "code_watch.h"
#include "fleet.h"
#include "host_fleet_board.h"
#include "isa_fleet_board.h"
#include "slcan/serial_link.h"
#include "slcan/slcan_device.h"
#include "uart_bridge.h"

namespace canbench {

class Run {
 public:
  // Builds every board and loads its images; throws std::runtime_error or
  // std::invalid_argument with the reason.
  Run(const Options& options, std::FILE* out);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Runs until the time limit, the --until texts, or `stop`; the exit code.
  int run(const std::atomic<bool>& stop);

  // The boards' fleet and its bus, for a program that adds traffic.
  bench::Fleet& fleet() { return fleet_; }

 private:
  struct Member {
    std::unique_ptr<bench::ChipBoard> board;
    // The board as what it is: one of the two.
    bench::IsaFleetBoard* isa = nullptr;
    bench::HostFleetBoard* host = nullptr;
    bool hostHaltSeen = false;
    // Each UART on a pseudo-terminal or on the console.
    std::vector<std::unique_ptr<UartPty>> ptys;
    std::vector<std::unique_ptr<UartConsole>> consoles;
    std::unique_ptr<CodeWatch> watch;
    std::uint64_t ledChanges = 0;
    // With --report: every change of an output pin, by port.
    std::vector<std::pair<char, bench::GpioPort::PinChange>> outputs;
  };

  // The board an option names; throws std::invalid_argument if none is.
  bench::ChipBoard& boardNamed(const std::string& name, const char* option);
  void attachUarts(Member& m);
  void scheduleInputs();
  void scheduleUartErrors();
  void addBoard(std::unique_ptr<bench::IsaFleetBoard> board);
  void addHostBoard(std::unique_ptr<bench::HostFleetBoard> board);
  void addMember(Member m);
  void load(Member& m, const bench::ImageFile& file);
  void line(const std::string& board, const std::string& text, bench::Picos when);
  void pumpIn();
  void pumpOut();
  void report();

  Options options_;
  std::FILE* out_;
  bench::Fleet fleet_;
  std::vector<Member> members_;
  std::unique_ptr<bench::FileSink> candumpFile_, pcapFile_;
  std::unique_ptr<bench::CandumpWriter> candump_;
  std::unique_ptr<bench::PcapWriter> pcap_;
  std::unique_ptr<bench::PtyLink> slcanLink_;
  std::unique_ptr<bench::SlcanDevice> slcan_;
  std::vector<bool> untilSeen_;
  bool untilReached_ = false;
};

}  // namespace canbench

#endif  // CANBENCH_RUN_H
