/*
 * Builds a board around firmware that is compiled into this process and called as plain functions.
 * makeHostBoard matches the program name against a fixed list and flashes a Program holding that
 * name, a callable for its main and a table pairing vector numbers with interrupt handlers. The
 * node program instead installs an image picked by the number in the board's own name.
 */
#include "host_programs.h"

#include <cctype>
#include <stdexcept>

#include "board_images.h"
#include "gate/host_node.h"

// The isolated programs' entry points (see CMakeLists.txt).
extern "C" {
int canbench_relaybox_main(void);
void canbench_relaybox_Uart0IntHandler(void);
int canbench_twinpipe_main(void);
void canbench_twinpipe_UART0IntHandler(void);
void canbench_twinpipe_CAN0IntHandler(void);
int canbench_hearken_main(void);
void canbench_hearken_CANIntHandler(void);
int canbench_pulsar_main(void);
void canbench_pulsar_CANIntHandler(void);
int canbench_selfecho_main(void);
void canbench_selfecho_CANIntHandler(void);
}
int hopper_main(void);

namespace canbench {

namespace {

// The processor's own exceptions take the first 16 vectors, so interrupt 5 sits at vector 21 and
// interrupt 39 at vector 55.
constexpr unsigned kUart0Vector = 16 + 5;
constexpr unsigned kCan0Vector = 16 + 39;

// nodeK answers select code K+1, as in the update chain; any other name 2.
unsigned nodeNumber(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])) != 0) --digits;
  // "node12" leaves digits at 4 and gives 12, while "node", "relay" and "mynode3" fall back to 1.
  // At most three digits pass, which keeps stoul from overflowing; 0 and numbers above 250 also
  // become 1.
  if (name.compare(0, digits, "node") != 0 || digits == name.size() || name.size() - digits > 3) return 1;
  const unsigned k = static_cast<unsigned>(std::stoul(name.substr(digits)));
  return k >= 1 && k <= 250 ? k : 1;
}

bench::Program demo(const std::string& program, int (*main)(void), void (*canHandler)(void)) {
  return bench::Program{program, [main] { main(); }, {{kCan0Vector, canHandler}}};
}

}  // namespace

std::unique_ptr<bench::HostFleetBoard> makeHostBoard(const std::string& name, const std::string& program,
                                                     const std::string& imageFolder) {
  auto board = std::make_unique<bench::HostFleetBoard>(name);
  bench::Board& b = board->board();
  if (program == "relaybox") {
    b.flash(bench::Program{program, [] { canbench_relaybox_main(); }, {{kUart0Vector, canbench_relaybox_Uart0IntHandler}}});
  } else if (program == "twinpipe") {
    b.flash(bench::Program{program,
                           [] { canbench_twinpipe_main(); },
                           {{kUart0Vector, canbench_twinpipe_UART0IntHandler}, {kCan0Vector, canbench_twinpipe_CAN0IntHandler}}});
  } else if (program == "hearken") {
    b.flash(demo(program, canbench_hearken_main, canbench_hearken_CANIntHandler));
  } else if (program == "pulsar") {
    b.flash(demo(program, canbench_pulsar_main, canbench_pulsar_CANIntHandler));
  } else if (program == "selfecho") {
    b.flash(demo(program, canbench_selfecho_main, canbench_selfecho_CANIntHandler));
  } else if (program == "node") {
    const bench::ChainImages images(imageFolder);
    bench::installHostNode(board->chip(), images.hopperFor(nodeNumber(name)), "hopper", [] { hopper_main(); });
  } else {
    // The unique_ptr still owns the board here, so throwing frees it.
    throw std::invalid_argument("no host program '" + program + "'");
  }
  return board;
}

}  // namespace canbench
