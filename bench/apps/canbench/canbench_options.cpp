/*
 * Turns the argument list into an Options and refuses combinations that make no sense together.
 * One pass over the arguments fills the lists, with small helpers that cut up board names, UARTs,
 * pins and times. Names are checked only after that pass, so an option may refer to a board that
 * comes later on the command line. The checks first settle which boards exist, the default chain
 * included, and then hold clocks, inputs, UART errors and serial ports against that set.
 */
#include "canbench_options.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace canbench {

const char* const kDefaultRelayPty = "/tmp/canbench/relay";

// The path in the --nodes paragraph repeats kDefaultRelayPty, and the last paragraph repeats the
// values of ExitCode; a change to either must be made here too. main prints this text on stdout
// for --help and on stderr after a bad command line.
const char* const kUsage =
    "usage: canbench [--board NAME=FILE[,FILE...]]... [--host NAME=PROGRAM]...\n"
    "                [--uart NAME[:UARTn]=PATH]... [--nodes N]\n"
    "                [--images DIR] [--seconds S] [--fast] [--candump FILE] [--pcap FILE]\n"
    "                [--slcan PATH] [--until TEXT]... [--report] [--clock-seed N]\n"
    "                [--clock NAME=PPM[,CRYSTAL_PPM]]... [--input NAME:PIN=LEVEL@T]...\n"
    "                [--uart-error NAME[:UARTn]=ERROR@T]...\n"
    "       canbench --help | --version\n"
    "\n"
    "Runs boards of arm images instruction by instruction on one CAN bus at\n"
    "125 kbit/s, in one process, paced to the wall clock.\n"
    "\n"
    "  --board NAME=FILES  a board and its images: ELF files, or FILE.bin@ADDRESS\n"
    "                      (a boot loader and an application, say)\n"
    "  --host NAME=PROGRAM a board that runs a firmware program compiled for this\n"
    "                      machine, beside the boards of arm images: relaybox,\n"
    "                      node (flashgate and hopper; nodeK answers select code\n"
    "                      K+1, another name 2), twinpipe, hearken, pulsar or\n"
    "                      selfecho; one board per program\n"
    "  --uart NAME[:UARTn]=PATH\n"
    "                      that board's UARTn (UART0 unless given; UART0 to UART7)\n"
    "                      on a pseudo-terminal reached through the symbolic link\n"
    "                      PATH; otherwise its output is printed\n"
    "  --nodes N           the update chain: the adapter 'relay' (relaybox, its UART0\n"
    "                      on a pseudo-terminal, " "/tmp/canbench/relay unless --uart says)\n"
    "                      and nodes node1..nodeN (flashgate and hopper); node K\n"
    "                      answers select code K+1\n"
    "  --images DIR        the arm images for --nodes, and the ROM's code (rom.elf)\n"
    "                      for every board (default: this tree's arm build)\n"
    "  --seconds S         stop after S seconds of virtual time (default: run until\n"
    "                      interrupted)\n"
    "  --fast              run as fast as the host allows, not paced to the wall clock\n"
    "  --candump FILE      the bus trace as a candump log\n"
    "  --pcap FILE         the bus trace as pcap (SocketCAN link type)\n"
    "  --slcan PATH        an slcan adapter on the bus, its serial port at PATH\n"
    "  --until TEXT        stop half a second after a console or log line holds TEXT\n"
    "                      (repeatable: every text must have appeared)\n"
    "  --report            at the end, one line a board: flash checksum, LED changes,\n"
    "                      instructions run; then each change of its output pins\n"
    "  --clock-seed N      boards' clocks off nominal, drawn from N for each board:\n"
    "                      the internal oscillator within +/-1 %, the crystal within\n"
    "                      +/-30 ppm (default: every clock exact)\n"
    "  --clock NAME=PPM[,CRYSTAL_PPM]\n"
    "                      that board's internal oscillator (within +/-3 %) and crystal\n"
    "                      (within +/-100 ppm; exact unless given) off by so many ppm\n"
    "  --input NAME:PIN=LEVEL@T\n"
    "                      from T seconds of virtual time on, drive that board's\n"
    "                      GPIO pin (PA0 to PF7) from outside to LEVEL: 0, 1, or z\n"
    "                      to let it go (a button held at 2 s and let go at 4 s:\n"
    "                      --input n:PF4=0@2 --input n:PF4=z@4)\n"
    "  --uart-error NAME[:UARTn]=ERROR@T\n"
    "                      at T seconds of virtual time, put an error on the receive\n"
    "                      line of that board's UARTn (UART0 unless given): framing\n"
    "                      or parity (an all-ones character with its stop or parity\n"
    "                      bit wrong), break (the line low for two frames) or\n"
    "                      overrun (a character lost as if the receive FIFO were full)\n"
    "  --version           the version of canbench\n"
    "\n"
    "With no board options: the update chain with one node (--nodes 1).\n"
    "\n"
    "Exit codes: 0 the run ended, 1 bad command line, 2 the bench could not run\n"
    "(an image, a file or a pseudo-terminal), 3 a --until text never appeared,\n"
    "4 a serial port path (--uart, --slcan) that another running bench owns.\n";

namespace {

// Cuts at the first '=', so the value may hold more of them but the name may not: "relay=/tmp/a=b"
// gives "relay" and "/tmp/a=b". An empty name or an empty value is refused.
std::pair<std::string, std::string> split(const std::string& option, const std::string& value) {
  const auto eq = value.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
    throw std::invalid_argument(option + " takes NAME=VALUE, not '" + value + "'");
  }
  return {value.substr(0, eq), value.substr(eq + 1)};
}

// Seconds of virtual time from 0 to 10^6; none if the text is not one.
std::optional<bench::Picos> parseTime(const std::string& when) {
  // stod stops at the first character it cannot use and reports how many it took, so comparing
  // that count with the length catches trailing text: "1.5s" gives 3 of 4 and is refused.
  std::size_t used = 0;
  double s = -1;
  try {
    s = std::stod(when, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Written as !(s >= 0) because stod accepts "nan", for which s < 0 would be false too. Infinity
  // fails the upper bound. That bound, 10^6 s, is 10^18 ps, which still fits a 64-bit count.
  if (when.empty() || used != when.size() || !(s >= 0) || s > 1e6) return std::nullopt;
  return bench::picosFromSeconds(s);
}

// NAME or NAME:UARTn (a board name may hold a colon of its own); throws
// with `option` in the message for a UART the chip lacks.
std::pair<std::string, unsigned> splitBoardUart(const std::string& option, const std::string& text) {
  // Only the last colon can start a UART, and only if the text after it begins with UART or uart.
  // "lab:a" is thus a whole board name with UART0 implied, while "lab:a:UART3" gives "lab:a" and
  // 3.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return {text, 0};
  const std::string uart = text.substr(colon + 1);
  if (uart.compare(0, 4, "UART") != 0 && uart.compare(0, 4, "uart") != 0) return {text, 0};
  // A suffix that begins like a UART must then be exactly one, with a board in front: "n:UART8",
  // "n:UART12" and ":UART1" all throw here and do not pass as unusual board names.
  if (colon == 0 || uart.size() != 5 || uart[4] < '0' || uart[4] > '7') {
    throw std::invalid_argument(option + " names a board and its UART as NAME:UART0 to NAME:UART7, not '" + text +
                                "'");
  }
  return {text.substr(0, colon), static_cast<unsigned>(uart[4] - '0')};
}

// The table serves both directions: the parser looks up an error by its name and lineErrorName a
// name by its error. An error added to the options needs a row here, and the text in bad() and
// kUsage to match.
constexpr std::pair<const char*, bench::Uart::LineError> kLineErrors[] = {
    {"framing", bench::Uart::LineError::Framing},
    {"parity", bench::Uart::LineError::Parity},
    {"break", bench::Uart::LineError::Break},
    {"overrun", bench::Uart::LineError::Overrun},
};

}  // namespace

const char* lineErrorName(bench::Uart::LineError error) {
  for (const auto& [name, e] : kLineErrors) {
    if (e == error) return name;
  }
  return "?";
}

UartErrorOption parseUartErrorOption(const std::string& text) {
  const auto bad = [&]() {
    return std::invalid_argument(
        "--uart-error takes NAME[:UARTn]=ERROR@SECONDS (UART0 to UART7; ERROR framing, parity, break or overrun), "
        "not '" + text + "'");
  };
  const auto at = text.rfind('@');
  const auto eq = text.rfind('=', at == std::string::npos ? std::string::npos : at);
  if (at == std::string::npos || eq == std::string::npos || eq == 0) throw bad();
  UartErrorOption e;
  // A wrong UART number throws from inside this call, with a message about the UART alone; the
  // other mistakes get the general message of bad().
  std::tie(e.board, e.uart) = splitBoardUart("--uart-error", text.substr(0, eq));
  const std::string kind = text.substr(eq + 1, at - eq - 1);
  // The comparison is exact, so "Parity" is refused although the UART before it may be in either
  // case.
  const auto found = std::find_if(std::begin(kLineErrors), std::end(kLineErrors),
                                  [&](const auto& k) { return kind == k.first; });
  if (found == std::end(kLineErrors)) throw bad();
  e.error = found->second;
  const auto when = parseTime(text.substr(at + 1));
  if (!when) throw bad();
  e.when = *when;
  return e;
}

InputOption parseInputOption(const std::string& text) {
  const auto bad = [&]() {
    return std::invalid_argument("--input takes NAME:PIN=LEVEL@SECONDS (PIN PA0 to PF7, LEVEL 0, 1 or z), not '" +
                                 text + "'");
  };
  const auto colon = text.rfind(':');
  const auto eq = text.find('=', colon == std::string::npos ? 0 : colon);
  const auto at = text.find('@', eq == std::string::npos ? 0 : eq);
  if (colon == std::string::npos || colon == 0 || eq == std::string::npos || at == std::string::npos) throw bad();
  InputOption in;
  in.board = text.substr(0, colon);
  const std::string pin = text.substr(colon + 1, eq - colon - 1);
  const std::string level = text.substr(eq + 1, at - eq - 1);
  const std::string when = text.substr(at + 1);
  if (pin.size() != 3 || (pin[0] != 'P' && pin[0] != 'p')) throw bad();
  // Folds a lower-case port letter to upper case, 'f' to 'F', before the range check; the port is
  // stored in upper case.
  const char port = static_cast<char>(pin[1] >= 'a' ? pin[1] - 'a' + 'A' : pin[1]);
  if (port < 'A' || port > 'F' || pin[2] < '0' || pin[2] > '7') throw bad();
  in.port = port;
  in.pin = static_cast<unsigned>(pin[2] - '0');
  // For z the level stays empty, which scheduleInputs takes as letting go of the pin.
  if (level == "0" || level == "1") {
    in.level = level == "1";
  } else if (level != "z" && level != "Z") {
    throw bad();
  }
  const auto t = parseTime(when);
  if (!t) throw bad();
  in.when = *t;
  return in;
}

const std::vector<std::string>& hostProgramNames() {
  // Built on the first call and kept until the process ends, so callers may hold on to the
  // reference. An unknown --host program gets these names listed in this order.
  static const std::vector<std::string> names{"relaybox", "node", "twinpipe", "hearken", "pulsar", "selfecho"};
  return names;
}

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the value and moves i past it, so the loop does not read it as an
    // option. The value is taken whatever it looks like: "--images --fast" names a folder
    // "--fast". `a` refers to the element of args and stays the option's name after i has moved.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      // Only a flag is set and parsing goes on, so a bad argument further along still ends in an
      // error before main looks at help or version.
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--board") {
      const auto [name, files] = split(a, value());
      o.boards.push_back(BoardOption{name, bench::parseImageList(files)});
    } else if (a == "--host") {
      const auto [name, program] = split(a, value());
      const auto& known = hostProgramNames();
      if (std::find(known.begin(), known.end(), program) == known.end()) {
        std::string list;
        for (const auto& k : known) list += (list.empty() ? "" : ", ") + k;
        throw std::invalid_argument("--host: no program '" + program + "' (there are " + list + ")");
      }
      // Two boards on one program would share its single set of globals, so the program is refused
      // a second time even under another board name.
      for (const auto& h : o.hosts) {
        if (h.program == program) {
          throw std::invalid_argument("--host: program '" + program +
                                      "' already runs on board '" + h.name + "' (its globals are the process's)");
        }
      }
      o.hosts.push_back(HostOption{name, program});
    } else if (a == "--uart") {
      const auto [name, path] = split(a, value());
      // split has already cut at the first '=', so `name` is the board with its optional UART,
      // such as "node1:UART3", and the path may hold any further '='.
      const auto [board, uart] = splitBoardUart(a, name);
      o.uarts.push_back(UartOption{board, path, uart});
    } else if (a == "--nodes") {
      const std::string v = value();
      std::size_t used = 0;
      long n = -1;
      try {
        n = std::stol(v, &used);
      } catch (const std::exception&) {
      }
      // Text that stol cannot read, or a number too large for it, leaves n at -1 and fails the
      // range check. So does an empty value, for which used and the size are both 0.
      if (used != v.size() || n < 1 || n > 250) {
        throw std::invalid_argument("--nodes takes a count from 1 to 250, not '" + v + "'");
      }
      o.nodes = static_cast<unsigned>(n);
    } else if (a == "--images") {
      o.images = value();
    } else if (a == "--seconds") {
      const std::string v = value();
      std::size_t used = 0;
      double s = 0;
      try {
        s = std::stod(v, &used);
      } catch (const std::exception&) {
      }
      // An unreadable or empty value leaves s at 0 and is refused with the numbers that are not
      // positive; the negated comparison also catches NaN.
      if (used != v.size() || !(s > 0)) {
        throw std::invalid_argument("--seconds takes a positive number, not '" + v + "'");
      }
      o.seconds = s;
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--candump") {
      o.candump = value();
    } else if (a == "--pcap") {
      o.pcap = value();
    } else if (a == "--slcan") {
      o.slcan = value();
    } else if (a == "--until") {
      o.until.push_back(value());
    } else if (a == "--report") {
      o.report = true;
    } else if (a == "--clock-seed") {
      const std::string v = value();
      std::size_t used = 0;
      unsigned long long seed = 0;
      try {
        seed = std::stoull(v, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // stoull accepts a minus sign and wraps the number, so "-1" would become the largest seed;
      // the sign is therefore refused. The empty text needs its own test because used and the size
      // are both 0 for it.
      if (v.empty() || v[0] == '-' || used != v.size()) {
        throw std::invalid_argument("--clock-seed takes a whole number, not '" + v + "'");
      }
      o.clockSeed = seed;
    } else if (a == "--clock") {
      const auto [name, text] = split(a, value());
      o.clocks.push_back(ClockOption{name, bench::parseClockDeviation(text)});
    } else if (a == "--input") {
      o.inputs.push_back(parseInputOption(value()));
    } else if (a == "--uart-error") {
      o.uartErrors.push_back(parseUartErrorOption(value()));
    } else {
      throw std::invalid_argument("unknown argument '" + a + "'");
    }
  }
  // The chain is the default only when no option brings a board; --uart, --input or --clock alone
  // still get it. This must come before the name checks, or such options could not refer to relay
  // and node1.
  if (o.boards.empty() && o.hosts.empty() && !o.nodes) {
    o.nodes = 1;
  }

  // One set covers chain, image and host boards, because Run finds a board by name alone and takes
  // the first match. With --nodes 2 it starts as relay, node1 and node2, so --board node2=... is
  // refused as a second board of that name.
  std::set<std::string> names;
  if (o.nodes) {
    names.insert("relay");
    for (unsigned k = 1; k <= *o.nodes; ++k) names.insert("node" + std::to_string(k));
  }
  for (const auto& b : o.boards) {
    if (!names.insert(b.name).second) {
      throw std::invalid_argument("two boards are named '" + b.name + "'");
    }
  }
  for (const auto& h : o.hosts) {
    if (!names.insert(h.name).second) {
      throw std::invalid_argument("two boards are named '" + h.name + "'");
    }
  }
  // One --clock a board: Run::addMember walks the whole list and lets the last match win, so a
  // second one would silently replace the first.
  std::set<std::string> clocked;
  for (const auto& c : o.clocks) {
    if (names.count(c.board) == 0) throw std::invalid_argument("--clock names no board: '" + c.board + "'");
    if (!clocked.insert(c.board).second) {
      throw std::invalid_argument("board '" + c.board + "' has two --clock options");
    }
  }
  // Inputs may repeat for one board and even one pin, since a press and its release are two
  // options; only the name is checked. The same holds for the UART errors below.
  for (const auto& in : o.inputs) {
    if (names.count(in.board) == 0) throw std::invalid_argument("--input names no board: '" + in.board + "'");
  }
  for (const auto& e : o.uartErrors) {
    if (names.count(e.board) == 0) throw std::invalid_argument("--uart-error names no board: '" + e.board + "'");
  }
  // The key is board and UART together, so a board may have several UARTs on pseudo-terminals but
  // each of them only once; Run::attachUarts would use just the first entry.
  std::set<std::pair<std::string, unsigned>> onPty;
  for (const auto& u : o.uarts) {
    if (names.count(u.board) == 0) throw std::invalid_argument("--uart names no board: '" + u.board + "'");
    if (!onPty.insert({u.board, u.uart}).second) {
      throw std::invalid_argument("board '" + u.board + "' has its UART" + std::to_string(u.uart) +
                                  " on two pseudo-terminals");
    }
  }
  // Only the relay's UART0 counts here: --uart relay:UART1=PATH still leaves the default path for
  // UART0. The entry is added before the path check below, so that another option using the
  // default path is caught too.
  if (o.nodes && onPty.count({"relay", 0}) == 0) {
    o.uarts.push_back(UartOption{"relay", kDefaultRelayPty, 0});
  }
  // The set drops repeats, so fewer paths than UARTs means that two share one: a, b, a make 2
  // paths for 3 UARTs. The slcan path is then looked up among them.
  std::set<std::string> paths;
  for (const auto& u : o.uarts) paths.insert(u.path);
  if (paths.size() < o.uarts.size() || (!o.slcan.empty() && paths.count(o.slcan) == 1)) {
    throw std::invalid_argument("two serial ports cannot share one path");
  }
  return o;
}

}  // namespace canbench
