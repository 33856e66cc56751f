/*
 * Builds the whole bench in the constructor, then steps it through short slices of virtual time.
 * Each member wraps one board, running either arm images or a host-compiled program, with every
 * UART on a pseudo-terminal or a printed console; all boards join one fleet, whose bus feeds the
 * trace writers. The loop moves serial input in, runs the fleet to a target time and moves output
 * out, held to the wall clock unless --fast is given. Text from boards and bench goes through
 * line(), which prints it and also notes when every --until text has appeared.
 */
#include "canbench_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "board_clocks.h"
#include "board_images.h"
#include "chip/gpio.h"
#include "chip/sysctl.h"
#include "chip/uart.h"
#include "host_programs.h"
#include "imagefile/image.h"
#include "imagestamp/image_crc.h"
#include "hostio/host_io.h"

namespace canbench {

namespace {

// Virtual time the loop advances between two looks at the serial ports.
constexpr bench::Picos kChunk = bench::picosFromMicros(500);
// How long the loop sleeps when it is ahead of the wall clock.
constexpr std::int64_t kIdleNanos = 200'000;
// After the last --until text, the run goes on for this long.
constexpr bench::Picos kAfterUntil = bench::picosFromMillis(500);

// The folder goes first, so a dot in it does not count, and only the last extension is cut:
// "out/hopper.v2.elf" gives "hopper.v2". A name whose only dot comes first, such as ".elf", is
// kept whole.
std::string stem(const std::string& path) {
  const auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Makes one level only: for "/tmp/canbench/relay" it creates /tmp/canbench, and mkdir fails if the
// level above is missing. The mode 0700 keeps the new folder to its owner. A bare name or a path
// directly under the root needs no folder.
void makeParentFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  const std::string dir = path.substr(0, slash);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return;
  if (::mkdir(dir.c_str(), 0700) != 0) throw std::runtime_error("cannot create the folder " + dir);
}

}  // namespace

Run::Run(const Options& options, std::FILE* out)
    : options_(options), out_(out), untilSeen_(options_.until.size(), false) {
  if (options_.nodes) {
    const bench::ChainImages chain(options_.images.empty() ? bench::defaultImageFolder() : options_.images);
    addBoard(chain.relay());
    members_.back().watch->loaded("relaybox", 0,
                                  imagefile::ReadImageFile(chain.folder() + "/relaybox.elf", 0, {0, 0x40000}).bytes);
    // The chain supplies each board; the calls to loaded() tell the board's watch which image lies
    // where, flashgate from 0 and hopper from 0x1000 on every node.
    for (unsigned k = 1; k <= *options_.nodes; ++k) {
      addBoard(chain.node(k));
      Member& m = members_.back();
      m.watch->loaded("flashgate", 0,
                      imagefile::ReadImageFile(chain.folder() + "/flashgate.elf", 0, {0, 0x40000}).bytes);
      m.watch->loaded("hopper (select code " + std::to_string(bench::ChainImages::selectCodeOf(k)) + ")",
                      0x1000, chain.hopperFor(k));
    }
  }
  for (const auto& b : options_.boards) {
    std::unique_ptr<bench::IsaFleetBoard> board = std::make_unique<bench::IsaFleetBoard>(b.name);
    // The ROM's code is optional: without --images, or with no readable rom.elf in that folder,
    // the board goes on without this step and no error is raised.
    if (!options_.images.empty()) {
      const std::string rom = options_.images + "/rom.elf";
      if (::access(rom.c_str(), R_OK) == 0) board->isa().loadRom(rom);
    }
    addBoard(std::move(board));
    for (const auto& file : b.images) load(members_.back(), file);
  }
  for (const auto& h : options_.hosts) {
    addHostBoard(makeHostBoard(h.name, h.program,
                               options_.images.empty() ? bench::defaultImageFolder() : options_.images));
  }

  // The callbacks set here keep the address of their Member, so this loop runs after the last
  // board was added; adding to members_ later could move its elements and leave those pointers
  // dangling.
  for (Member& m : members_) {
    attachUarts(m);
    Member* self = &m;
    m.board->chip().gpio('F').onOutputChange([self](const bench::GpioPort::PinChange& c) {
      // The mask 0x0E picks pins 1 to 3 of port F. A change that touches two of them at once, pins
      // 0x06 say, counts as one.
      if ((c.pins & 0x0E) != 0) ++self->ledChanges;
    });
    if (options_.report) {
      for (char port = 'A'; port <= 'F'; ++port) {
        m.board->chip().gpio(port).onOutputChange(
            [self, port](const bench::GpioPort::PinChange& c) { self->outputs.emplace_back(port, c); });
      }
    }
  }
  scheduleInputs();
  scheduleUartErrors();

  // One epoch for both files, so a frame can be matched by time between the candump log and the
  // pcap.
  const bench::TraceEpoch epoch = bench::TraceEpoch::now();
  if (!options_.candump.empty()) {
    candumpFile_ = std::make_unique<bench::FileSink>(options_.candump);
    candump_ = std::make_unique<bench::CandumpWriter>(*candumpFile_, epoch);
  }
  if (!options_.pcap.empty()) {
    pcapFile_ = std::make_unique<bench::FileSink>(options_.pcap);
    pcap_ = std::make_unique<bench::PcapWriter>(*pcapFile_, epoch);
  }
  // Nothing here reads the bus's or the UARTs' records back: the traces and
  // the consoles take every frame and byte as it happens, so a run of any
  // length keeps none of them.
  fleet_.bus().setRecordWindow(0);
  for (Member& m : members_) {
    for (unsigned n = 0; n < bench::Tm4c123::kUartCount; ++n) m.board->chip().uart(n).setTransmittedWindow(0);
  }
  fleet_.bus().onFrame([this](const bench::BusRecord& r) {
    if (candump_) candump_->write(r);
    if (pcap_) pcap_->write(r);
  });
  if (!options_.slcan.empty()) {
    makeParentFolder(options_.slcan);
    // The link comes first because the device is built on it, and the fleet is then given a
    // reference to the device; the destructor undoes that last step.
    slcanLink_ = std::make_unique<bench::PtyLink>(options_.slcan);
    slcan_ = std::make_unique<bench::SlcanDevice>(*slcanLink_, fleet_.bus().timeline());
    fleet_.attach(*slcan_, "slcan");
    line("slcan", "serial port on " + slcanLink_->slavePath() + " (" + options_.slcan + ")", 0);
  }
  // Power comes on only after consoles, pin callbacks, traces and scheduled inputs are in place,
  // so that they miss nothing from the start. A member has either isa or host set, never both.
  for (Member& m : members_) {
    if (m.isa) m.isa->isa().powerOn();
    if (m.host) m.host->board().powerOn();
    fleet_.add(*m.board);
  }
}

Run::~Run() {
  // The fleet still refers to a device that this Run owns, so the device is taken off the bus
  // before any member is destroyed.
  if (slcan_) fleet_.detach(*slcan_);
}

void Run::attachUarts(Member& m) {
  const std::string name = m.board->name();
  for (unsigned n = 0; n < bench::Tm4c123::kUartCount; ++n) {
    // Board and UART number must both match; a UART without such an option gets a console, so each
    // of the chip's UARTs has exactly one outlet.
    const auto option = std::find_if(options_.uarts.begin(), options_.uarts.end(),
                                     [&](const UartOption& u) { return u.board == name && u.uart == n; });
    bench::Uart& uart = m.board->chip().uart(n);
    const std::string uartName = "UART" + std::to_string(n);
    if (option != options_.uarts.end()) {
      makeParentFolder(option->path);
      m.ptys.push_back(std::make_unique<UartPty>(*m.board, uart, option->path));
      line(name, uartName + " on " + m.ptys.back()->slavePath() + " (" + option->path + ")", 0);
    } else {
      // UART0's lines stand alone, as ever; another UART's say which it is.
      const std::string prefix = n == 0 ? "" : uartName + ": ";
      m.consoles.push_back(std::make_unique<UartConsole>(
          uart, [this, name, prefix](const std::string& text, bench::Picos when) { line(name, prefix + text, when); }));
    }
  }
}

// parseOptions has already refused unknown names; the throw is for Options filled in some other
// way. The scheduled callbacks keep the address of the returned board, which its Member owns
// through a pointer, so moving the Member would not move the board.
bench::ChipBoard& Run::boardNamed(const std::string& name, const char* option) {
  const auto m =
      std::find_if(members_.begin(), members_.end(), [&](const Member& x) { return x.board->name() == name; });
  if (m == members_.end()) throw std::invalid_argument(std::string(option) + " names no board: '" + name + "'");
  return *m->board;
}

void Run::scheduleUartErrors() {
  for (const UartErrorOption& e : options_.uartErrors) {
    bench::ChipBoard* board = &boardNamed(e.board, "--uart-error");
    bench::Uart& uart = board->chip().uart(e.uart);
    // Framing and parity errors arrive with a character and read "input UART0 parity error"; break
    // and overrun stand alone, as in "input UART0 break".
    const bool character = e.error == bench::Uart::LineError::Framing || e.error == bench::Uart::LineError::Parity;
    const std::string text =
        "input UART" + std::to_string(e.uart) + " " + lineErrorName(e.error) + (character ? " error" : "");
    // A time already behind the board's clock is raised to now, so nothing is scheduled in the
    // past.
    const bench::Picos when = std::max(e.when, board->timeline().now());
    board->timeline().at(when, [this, board, &uart, error = e.error, text]() {
      uart.sendErrorToChip(error, board->now());
      line(board->name(), text, board->now());
    });
  }
}

void Run::scheduleInputs() {
  for (const InputOption& in : options_.inputs) {
    bench::ChipBoard* board = &boardNamed(in.board, "--input");
    bench::GpioPort& gpio = board->chip().gpio(in.port);
    const auto mask = static_cast<std::uint8_t>(1u << in.pin);
    const std::string text = std::string("input P") + in.port + std::to_string(in.pin) + " " +
                             (in.level ? (*in.level ? "driven to 1" : "driven to 0") : "let go");
    const bench::Picos when = std::max(in.when, board->timeline().now());
    // The event fires long after this loop has ended, so mask, level and text are copied into it.
    // For PF4 the mask is 0x10: driving it to 1 passes 0x10 as the value and driving it to 0
    // passes 0, while an empty level releases the pin.
    board->timeline().at(when, [this, board, &gpio, mask, level = in.level, text]() {
      if (level) {
        gpio.driveInput(mask, *level ? mask : 0);
      } else {
        gpio.releaseInput(mask);
      }
      line(board->name(), text, board->now());
    });
  }
}

void Run::addBoard(std::unique_ptr<bench::IsaFleetBoard> board) {
  Member m;
  // The plain pointer is taken before the board is moved into the Member, since `board` is empty
  // afterwards. The watch's callback keeps this pointer and not the address of m, a local that is
  // itself moved away.
  m.isa = board.get();
  m.board = std::move(board);
  const std::string name = m.board->name();
  m.watch = std::make_unique<CodeWatch>(*m.isa, [this, name, b = m.isa](const std::string& text) {
    line(name, text, b->now());
  });
  addMember(std::move(m));
}

void Run::addHostBoard(std::unique_ptr<bench::HostFleetBoard> board) {
  Member m;
  m.host = board.get();
  m.board = std::move(board);
  const std::string name = m.board->name();
  // The program says where it goes; no need to look at a program counter.
  m.host->board().onEnter([this, name, b = m.host](const std::string& code) { line(name, "enters " + code, b->now()); });
  addMember(std::move(m));
}

void Run::addMember(Member m) {
  const std::string name = m.board->name();
  bench::ClockDeviation clock;
  bool offNominal = false;
  if (options_.clockSeed) {
    // The draw takes only the seed and the board's name. A --clock for the board then replaces the
    // drawn deviation as a whole, crystal included, and does not add to it.
    clock = bench::drawClockDeviation(*options_.clockSeed, name);
    offNominal = true;
  }
  for (const auto& c : options_.clocks) {
    if (c.board == name) {
      clock = c.deviation;
      offNominal = true;
    }
  }
  bench::applyClockDeviation(m.board->chip().sysctl(), clock);
  if (offNominal) {
    line(name,
         "clocks: internal oscillator " + std::to_string(clock.pioscPpm) + " ppm, crystal " +
             std::to_string(clock.crystalPpm) + " ppm",
         m.board->now());
  }
  members_.push_back(std::move(m));
}

void Run::load(Member& m, const bench::ImageFile& file) {
  // Outside the try, so a file the board cannot take ends the construction of the Run. The second
  // read below only supplies the watch with a name, an address and the bytes.
  bench::loadImage(m.isa->isa(), file);
  try {
    const imagefile::Image image =
        imagefile::ReadImageFile(file.path, file.address.value_or(0), imagefile::Limits{0, 0x40000});
    m.watch->loaded(stem(file.path), image.address, image.bytes);
  } catch (const std::exception&) {
    // The board took the file; only the names in its log lines are missing.
  }
}

void Run::line(const std::string& board, const std::string& text, bench::Picos when) {
  // Flushed line by line, so a program reading the output through a pipe sees each line at once.
  std::fprintf(out_, "%12.6f s  %s: %s\n", bench::secondsFromPicos(when), board.c_str(), text.c_str());
  std::fflush(out_);
  // The texts are matched against "board: text" without the time, so --until "node1: enters" is
  // tied to one board. A text once seen stays seen, and the texts may come in any order and on
  // different lines.
  const std::string full = board + ": " + text;
  for (std::size_t i = 0; i < options_.until.size(); ++i) {
    if (!untilSeen_[i] && full.find(options_.until[i]) != std::string::npos) untilSeen_[i] = true;
  }
  // all_of is true for an empty list, so without the first test a run with no --until would count
  // as finished at once.
  untilReached_ = !untilSeen_.empty() && std::all_of(untilSeen_.begin(), untilSeen_.end(), [](bool b) { return b; });
}

void Run::pumpIn() {
  for (Member& m : members_) {
    for (auto& pty : m.ptys) pty->pumpIn();
  }
  if (slcan_) slcan_->pump();
}

void Run::pumpOut() {
  for (Member& m : members_) {
    for (auto& pty : m.ptys) pty->pumpOut();
    if (m.watch) m.watch->sample();
    // The board goes on reporting its halt at every call, so the flag limits the message to one
    // line.
    if (m.host && !m.hostHaltSeen) {
      if (const auto reason = m.host->board().halted()) {
        m.hostHaltSeen = true;
        line(m.board->name(), "stops: " + *reason, m.board->now());
      }
    }
  }
}

int Run::run(const std::atomic<bool>& stop) {
  const bool paced = !options_.fast;
  // Without --seconds the limit is the largest value a Picos can hold, which needs no special case
  // in the comparisons below.
  const bench::Picos limit =
      options_.seconds ? bench::picosFromSeconds(*options_.seconds) : ~static_cast<bench::Picos>(0);
  std::optional<bench::Picos> stopAt;
  const std::int64_t wallStart = bench::wallNanos();
  std::int64_t lastFlush = wallStart;
  double lagMax = 0;
  pumpOut();
  while (!stop && fleet_.now() < limit && !(stopAt && fleet_.now() >= *stopAt)) {
    pumpIn();
    // The slice ends at the nearest of three points: the limit, one kChunk ahead and the end set
    // after the last --until text. The run therefore stops at those times without overshooting by
    // a slice.
    bench::Picos target = std::min(limit, fleet_.now() + kChunk);
    if (stopAt) target = std::min(target, *stopAt);
    const std::int64_t wallNow = bench::wallNanos();
    if (paced) {
      // Nanoseconds of wall time turned into picoseconds of virtual time: 2 ms after the start is
      // 2,000,000 ns and allows 2,000,000,000 ps.
      const bench::Picos allowed = static_cast<bench::Picos>(wallNow - wallStart) * 1000;
      if (fleet_.now() >= allowed) {
        pumpOut();
        // Sleeps until the wall clock catches up with the bus, but for at most kIdleNanos, so
        // serial input and the stop flag are soon looked at again. With the bus at 1,000,000 ns
        // and the wall at 900,000 ns after the start, the earlier of 1,100,000 and 1,000,000 is
        // taken.
        bench::sleepUntilWallNanos(std::min(wallNow + kIdleNanos, wallStart + static_cast<std::int64_t>(
                                                                                  (fleet_.now() + 1) / 1000)));
        continue;
      }
      lagMax = std::max(lagMax, bench::secondsFromPicos(allowed - fleet_.now()));
      // Keeps virtual time from passing the wall clock. When the bus is behind, allowed lies
      // further off than one slice, and the loop catches up slice by slice without sleeping.
      target = std::min(target, allowed);
    }
    fleet_.runUntil(target);
    pumpOut();
    // Set once, counting from the end of the slice in which the last text was noticed: seen by 1.2
    // s, the run ends at 1.7 s.
    if (untilReached_ && !stopAt) stopAt = fleet_.now() + kAfterUntil;
    // Every 0.1 s of wall time, so the trace files can be followed during the run without a flush
    // for each frame.
    if (wallNow - lastFlush > 100'000'000) {
      if (candumpFile_) candumpFile_->flush();
      if (pcapFile_) pcapFile_->flush();
      lastFlush = wallNow;
    }
  }
  // Done before the exit code is worked out, because a line that a console hands over here goes
  // through line() and can still satisfy an --until text.
  for (Member& m : members_) {
    for (auto& console : m.consoles) console->flush();
  }
  if (candumpFile_) candumpFile_->flush();
  if (pcapFile_) pcapFile_->flush();
  const double wall = static_cast<double>(bench::wallNanos() - wallStart) / 1e9;
  const double virt = bench::secondsFromPicos(fleet_.now());
  char summary[200];
  // The string built for the lag is a temporary that lives until the end of this whole call, so
  // its c_str() is valid while snprintf reads it. The ratio is bus time over wall time: 10 s
  // simulated in 2 s prints 5.00.
  std::snprintf(summary, sizeof summary, "stopped after %.3f s of bus time, %llu frames, %.2f x real time%s",
                virt, static_cast<unsigned long long>(fleet_.bus().recordCount()), wall > 0 ? virt / wall : 0.0,
                paced ? (", largest lag behind the wall clock " + std::to_string(static_cast<int>(lagMax * 1000)) +
                         " ms")
                            .c_str()
                      : "");
  line("bench", summary, fleet_.now());
  if (options_.report) report();
  // Read after the summary and the report were printed, so a text that first appears in one of
  // those lines also counts as seen.
  return !options_.until.empty() && !untilReached_ ? kExitUntilMissed : kExitDone;
}

void Run::report() {
  for (const Member& m : members_) {
    const bench::FlashMemory& flash = m.board->chip().flash();
    // Covers the whole flash from address 0, not just the loaded images, so whatever a program
    // wrote there during the run changes the checksum.
    const std::uint32_t crc = imagestamp::Crc32(flash.at(0), flash.size());
    char text[200];
    // A host board counts the basic blocks of its code, not instructions.
    const std::uint64_t work = m.isa ? m.isa->isa().stats().instructions : m.host->board().blocksRun();
    const std::optional<std::string> halted = m.isa ? m.isa->isa().halted() : m.host->board().halted();
    std::snprintf(text, sizeof text, "flash CRC-32 0x%08X, LED changes %llu, %s %llu%s", crc,
                  static_cast<unsigned long long>(m.ledChanges), m.isa ? "instructions" : "blocks",
                  static_cast<unsigned long long>(work), halted ? (", stopped: " + *halted).c_str() : "");
    line(m.board->name(), std::string("report: ") + text, fleet_.now());
    // Filled only when --report is given. One change may cover several pins and is split into a
    // line for each: pins 0x06 with levels 0x02 print pin 1 as 1 and pin 2 as 0.
    for (const auto& [port, change] : m.outputs) {
      for (unsigned pin = 0; pin < 8; ++pin) {
        if ((change.pins >> pin & 1u) == 0) continue;
        std::snprintf(text, sizeof text, "report: output P%c%u=%u at %.6f s", port, pin, change.levels >> pin & 1u,
                      bench::secondsFromPicos(change.when));
        line(m.board->name(), text, fleet_.now());
      }
    }
  }
}

}  // namespace canbench
