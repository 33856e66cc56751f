// The update chain on the bench: starts the adapter and the node as board
// processes on one CAN bus, puts the adapter's UART0 on a pseudo-terminal
// for the PC tools, paces virtual time to the wall clock and logs what the
// boards do. With --write-image it writes the update image for the PC's
// update tool instead.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bus/file_sink.h"
#include "bus/trace_writer.h"
#include "node_images.h"
#include "rig/rig.h"

namespace {

const char* kUsage =
    "usage: update_chain [--adapter-pty PATH] [--seconds N] [--stop-after-entry TEXT]\n"
    "                    [--candump FILE] [--pcap FILE] [--erased] [--fast]\n"
    "       update_chain --write-image FILE\n"
    "\n"
    "Runs the relay adapter and one node (boot loader and hopper) on a simulated\n"
    "CAN bus at 125 kbit/s. The adapter's UART0 is a pseudo-terminal reached\n"
    "through PATH (default /tmp/canbench/adapter), for targetpick and the update\n"
    "tool. Stops after N seconds (default 60), or three seconds after a node log\n"
    "line that contains 'enters TEXT'. --erased starts the node with no\n"
    "application; --fast runs without pacing to the wall clock.\n"
    "--write-image writes the update image (a raw binary for address 0x1000).\n"
    "\n"
    "Exit codes: 0 the run ended, 1 bad command line, 2 the chain could not run,\n"
    "3 no node log line held 'enters TEXT'.\n";

// A bad command line is 1, as for every program of the project.
enum ExitCode { kExitDone = 0, kExitUsage = 1, kExitFailed = 2, kExitEntryMissed = 3 };

// A signal handler may portably write an object of this type. The handler does nothing else, and
// the main loop looks at the flag between its slices of virtual time.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// "/opt/bench/tool" gives "/opt/bench", and a bare "tool" gives ".".
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string selfDirectory() {
  char buf[4096];
  // Linux links this path to the running program. readlink does not terminate its result, so one
  // byte of the buffer is kept back for the zero written below.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("cannot find the bench's own folder");
  buf[n] = 0;
  return directoryOf(buf);
}

int writeImage(const std::string& path) {
  // The image is written and not run here, so an empty function serves as its entry. The layout
  // comes from the same updateImage() that board_node binds, which lets the node run what the PC
  // tool sends.
  const bench::AppImage image(chain::updateImage([] {}));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes().data()), static_cast<std::streamsize>(image.size()));
  // Covers a failed open too, since writing to a stream that did not open leaves it in a failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + path);
  std::printf("wrote %s: %u bytes for address 0x%04X, reset vector 0x%08X\n", path.c_str(), image.size(),
              bench::AppImageLayout::kBase, image.word(1));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pty = "/tmp/canbench/adapter";
  double seconds = 60;
  std::string stopAfter, candump, pcap;
  bool erased = false, fast = false;
  std::string writeTo;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      // Takes the next argument and moves the loop's index past it, so the value is not read as an
      // option.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
        return argv[++i];
      };
      if (a == "--help" || a == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (a == "--write-image") {
        writeTo = value();
        // Parsing ends here; arguments after the file name are not looked at.
        break;
      } else if (a == "--adapter-pty") {
        pty = value();
      } else if (a == "--seconds") {
        seconds = std::stod(value());
        // Written as a negation so that NaN, which std::stod accepts, is refused along with 0 and
        // negative numbers.
        if (!(seconds > 0)) throw std::invalid_argument("--seconds takes a positive number");
      } else if (a == "--stop-after-entry") {
        stopAfter = value();
      } else if (a == "--candump") {
        candump = value();
      } else if (a == "--pcap") {
        pcap = value();
      } else if (a == "--erased") {
        erased = true;
      } else if (a == "--fast") {
        fast = true;
      } else {
        throw std::invalid_argument("unknown argument " + a);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "update_chain: %s\n%s", e.what(), kUsage);
    return kExitUsage;
  }

  try {
    if (!writeTo.empty()) return writeImage(writeTo);
    // With both signals turned into a flag, an interrupted run still leaves the loop normally,
    // flushes its traces and prints its last line.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // The sinks are declared before the writers built on them, and the rig, which gets raw
    // pointers to the writers through options, comes last. Destruction goes in reverse, so each
    // object outlives its users.
    std::unique_ptr<bench::FileSink> candumpFile, pcapFile;
    std::unique_ptr<bench::CandumpWriter> candumpWriter;
    std::unique_ptr<bench::PcapWriter> pcapWriter;
    bench::RigOptions options;
    // Both traces take the same epoch, so their time stamps can be compared.
    const bench::TraceEpoch runStart = bench::TraceEpoch::now();
    if (!candump.empty()) {
      candumpFile = std::make_unique<bench::FileSink>(candump);
      candumpWriter = std::make_unique<bench::CandumpWriter>(*candumpFile, runStart);
      options.traces.push_back(candumpWriter.get());
    }
    if (!pcap.empty()) {
      pcapFile = std::make_unique<bench::FileSink>(pcap);
      pcapWriter = std::make_unique<bench::PcapWriter>(*pcapFile, runStart);
      options.traces.push_back(pcapWriter.get());
    }
    bool sawEntry = false;
    // The callback refers to locals of this block, which therefore must outlive the rig. TEXT
    // matches from its beginning: "hop" also finds "node: enters hopper".
    options.log = [&](const std::string& line) {
      std::printf("%s\n", line.c_str());
      // Flushed line by line, so a reader on a pipe sees each line at once.
      std::fflush(stdout);
      if (!stopAfter.empty() && line.find("node: enters " + stopAfter) != std::string::npos) sawEntry = true;
    };
    options.realtime = !fast;

    // The board programs are started from this program's own folder, whatever the working
    // directory is.
    const std::string dir = selfDirectory();
    std::vector<bench::RigBoard> boards;
    boards.push_back(bench::RigBoard{"adapter", dir + "/board_relaybox", {"--uart-pty", pty}});
    std::vector<std::string> nodeArgs;
    if (erased) nodeArgs.push_back("--erased");
    boards.push_back(bench::RigBoard{"node", dir + "/board_node", nodeArgs});

    bench::Rig rig(boards, options);
    const bench::Picos limit = bench::picosFromSeconds(seconds);
    bench::Picos stopAt = limit;
    // Virtual time advances in slices of 10 ms; a signal or a seen entry takes effect at the end
    // of the current slice.
    while (rig.now() < stopAt && !g_stop) {
      rig.runFor(bench::picosFromMillis(10));
      // The second condition keeps an earlier stop from being pushed back on every pass. With a
      // limit of 60 s, an entry at 20 s stops the run at about 23 s, while one at 58 s leaves it
      // at 60.
      if (sawEntry && stopAt == limit) {
        // Long enough for the update tool's ping that checks the node left
        // its updater: the adapter gives up on an answer after about 1.4 s.
        stopAt = std::min(limit, rig.now() + bench::picosFromSeconds(3));
      }
    }
    if (candumpFile) candumpFile->flush();
    if (pcapFile) pcapFile->flush();
    std::printf("%12.6f s  bench: stopped after %llu frames on the bus\n", bench::secondsFromPicos(rig.now()),
                static_cast<unsigned long long>(rig.framesCarried()));
    // A run stopped by a signal before the awaited entry also returns 3; without
    // --stop-after-entry the result is 0.
    return (!stopAfter.empty() && !sawEntry) ? kExitEntryMissed : kExitDone;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "update_chain: %s\n", e.what());
    return kExitFailed;
  }
}
