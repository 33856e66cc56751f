// canbench with the real PC tools on the adapter's pseudo-terminal: the
// main job's traces as tshark and python-can read them, the select step
// twenty times in a row on a machine kept busy on every core, and a
// python-can program on the bench's slcan adapter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <algorithm>
#include <cstdio>

#include "processes.h"

using namespace fleettest;
using namespace std::chrono_literals;

namespace {

// An unset variable and one set to the empty string both fall back to the folder compiled in. The
// macro has the same name as the variable, but the quoted name passed to getenv is not
// macro-expanded.
std::string imageFolder() {
  const char* env = std::getenv("CANUP_ARM_IMAGES");
  return env != nullptr && *env != 0 ? env : CANUP_ARM_IMAGES;
}

// One frame as a trace reader reports it.
struct Frame {
  // Kept as text so that two readers' times compare digit by digit, with no floating-point
  // rounding between them.
  std::string time;  // seconds with six decimals
  std::string id;    // upper-case hex, 3 or 8 digits
  // A frame without data holds "-" here, not an empty string, in both readers' lists.
  std::string data;  // upper-case hex
  // Vector equality in the trace test uses this, so a difference in letter case, zero padding or
  // number of decimals counts as a different frame.
  bool operator==(const Frame& o) const { return time == o.time && id == o.id && data == o.data; }
};

// Splits each line at white space into time, id and data, and ignores anything after the third
// field. Blank lines are dropped. The Python script prints "-" for an empty payload so that the
// third field is there to read.
std::vector<Frame> parseLines(const std::string& text) {
  std::vector<Frame> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Frame f;
    fields >> f.time >> f.id >> f.data;
    if (!f.time.empty()) out.push_back(f);
  }
  return out;
}

// Cuts the list at max frames so that a failure message stays readable even when a trace is long.
std::string describe(const std::vector<Frame>& frames, std::size_t max = 12) {
  std::ostringstream os;
  for (std::size_t i = 0; i < frames.size() && i < max; ++i) {
    os << "  " << frames[i].time << " " << frames[i].id << " " << frames[i].data << "\n";
  }
  return os.str();
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Frame. Without it a failed comparison would print the frames as raw bytes.
void PrintTo(const Frame& f, std::ostream* os) { *os << f.time << " " << f.id << "#" << f.data; }

}  // namespace

TEST(FleetTools, MainJobTracesOpenInTsharkAndPythonCan) {
  // Declared before the bench, so it is destroyed after it: the port, the log and the traces in
  // this directory outlive the process that uses them, even when an ASSERT leaves the test early.
  TempDir dir;
  const std::string pty = dir.file("relay");
  Background bench({CANBENCH_PATH, "--images", imageFolder(), "--uart", "relay=" + pty, "--candump",
                    dir.file("bus.log"), "--pcap", dir.file("bus.pcap"), "--seconds", "300"},
                   dir.file("canbench.log"));
  ASSERT_TRUE(bench.waitForText("UART0 on", 30s)) << ReadFile(bench.log());

  ASSERT_TRUE(bench.waitForText("node1: enters hopper", 30s)) << ReadFile(bench.log());
  // Taken before the select because the log may already hold earlier visits to flashgate. Waiting
  // for this count plus one then proves a new visit, which a plain text search could not.
  const std::size_t bootLoaderVisits = bench.countOf("node1: enters flashgate");
  const Finished pick = runTool({TARGETPICK_PATH, pty, "0x1F028000", "0x02"}, 60s);
  ASSERT_EQ(pick.code, 0) << pick.output << ReadFile(bench.log());
  ASSERT_TRUE(bench.waitForCount("node1: enters flashgate", bootLoaderVisits + 1, 30s)) << ReadFile(bench.log());
  const Finished push = runTool({IMAGEPUSH_PATH, pty, imageFolder() + "/pulsar_app.bin"}, 120s);
  ASSERT_EQ(push.code, 0) << push.output << ReadFile(bench.log());
  // imagepush has seen the updater go quiet after the reset; pulsar counts.
  ASSERT_TRUE(bench.waitForText("node1: Sending msg: 0x02", 60s)) << "pulsar never counted to 2 on node1:\n"
                                                                   << ReadFile(bench.log());
  // The bench has to end before the traces are read, so that both readers see finished files with
  // the same last frame.
  ASSERT_EQ(bench.stop(30s), 0) << ReadFile(bench.log());

  // python-can reads the candump log, tshark the pcap file.
  const Finished py = runTool(
      {"/usr/bin/python3", "-c",
       "import can, sys\n"
       "for m in can.CanutilsLogReader(sys.argv[1]):\n"
       "    i = ('%08X' if m.is_extended_id else '%03X') % m.arbitration_id\n"
       "    print('%.6f %s %s' % (m.timestamp, i, m.data.hex().upper() or '-'))\n",
       dir.file("bus.log")},
      60s);
  ASSERT_EQ(py.code, 0) << py.output;
  const Finished shark = runTool({"/usr/bin/tshark", "-r", dir.file("bus.pcap"), "-T", "fields", "-e",
                                  "frame.time_epoch", "-e", "can.id", "-e", "can.flags.xtd", "-e", "data.data"},
                                 60s);
  ASSERT_EQ(shark.code, 0) << shark.output;

  const std::vector<Frame> fromLog = parseLines(py.output);
  std::vector<Frame> fromPcap;
  {
    std::istringstream in(shark.output);
    std::string line;
    // The columns are split at tabs, not at white space, so an empty cell in the middle keeps its
    // place. An empty last cell yields no column at all, which is why a frame without data arrives
    // with three columns instead of four.
    while (std::getline(in, line)) {
      std::vector<std::string> cols;
      std::istringstream cells(line);
      std::string cell;
      while (std::getline(cells, cell, '\t')) cols.push_back(cell);
      if (cols.size() < 3) continue;
      Frame f;
      // Keeps the point and six digits after it, cutting off the rest to match the script's %.6f:
      // for "12.345678900" the point is at index 2, so nine characters remain, "12.345678".
      f.time = cols[0].substr(0, cols[0].find('.') + 7);
      // Base 0 lets the prefix decide, so an id written as 0x1F028000 is read as hexadecimal.
      const unsigned long id = std::stoul(cols[1], nullptr, 0);
      char text[16];
      // The extended flag is accepted as either "1" or "True". It chooses the padding, as the
      // script does: id 1 becomes "001" in a standard frame and "00000001" in an extended one.
      std::snprintf(text, sizeof text, cols[2] == "1" || cols[2] == "True" ? "%08lX" : "%03lX", id);
      f.id = text;
      std::string data = cols.size() > 3 ? cols[3] : "";
      // The cast matters because toupper is undefined for a negative char.
      for (char& c : data) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Byte separators go, so "02:00:00:00" becomes "02000000", the form that Python's hex()
      // gives.
      data.erase(std::remove(data.begin(), data.end(), ':'), data.end());
      f.data = data.empty() ? "-" : data;
      fromPcap.push_back(f);
    }
  }
  // Two empty lists would compare equal, so the comparison below means something only once the log
  // is known to hold frames.
  ASSERT_GT(fromLog.size(), 10u) << py.output;
  EXPECT_EQ(fromLog, fromPcap) << "python-can on the log:\n" << describe(fromLog) << "tshark on the pcap:\n"
                               << describe(fromPcap);
  // The chain's steps are all there: select, download, data, reset, pulsar.
  auto has = [&](const std::string& id, const std::string& data) {
    // An empty data argument accepts any payload, while "-" demands a frame with none. The
    // download and data frames are therefore matched by id alone, and the reset frame must be
    // empty.
    return std::any_of(fromLog.begin(), fromLog.end(),
                       [&](const Frame& f) { return f.id == id && (data.empty() || f.data == data); });
  };
  EXPECT_TRUE(has("1F028000", "02")) << "the select frame";
  EXPECT_TRUE(has("1F020040", "")) << "the download frame";
  EXPECT_TRUE(has("1F020080", "")) << "data frames";
  EXPECT_TRUE(has("1F0200C0", "-")) << "the reset frame";
  EXPECT_TRUE(has("001", "02000000")) << "pulsar's counting frame";
}

// One command does the whole job: imagepush sends the select itself, waits
// for the boot loader, and takes the ELF file the arm build linked.
TEST(FleetTools, ImagepushSelectsAndUpdatesFromAnElfInOneCommand) {
  TempDir dir;
  const std::string pty = dir.file("relay");
  Background bench({CANBENCH_PATH, "--images", imageFolder(), "--uart", "relay=" + pty, "--seconds", "300"},
                   dir.file("canbench.log"));
  ASSERT_TRUE(bench.waitForText("node1: enters hopper", 30s)) << ReadFile(bench.log());
  // Select code 2 addresses node1: on this bench a board's code is one above its number, just as
  // 0x03 reaches node2 in a later test. No targetpick runs before this, so the select can come
  // only from imagepush.
  const Finished push =
      runTool({IMAGEPUSH_PATH, "--node", "2", pty, imageFolder() + "/pulsar_app.elf"}, 120s);
  ASSERT_EQ(push.code, 0) << push.output << ReadFile(bench.log());
  EXPECT_NE(push.output.find("ELF"), std::string::npos) << "imagepush read the file as ELF:\n" << push.output;
  ASSERT_TRUE(bench.waitForText("node1: Sending msg: 0x02", 60s)) << "pulsar never counted to 2 on node1:\n"
                                                                   << ReadFile(bench.log());
  ASSERT_EQ(bench.stop(30s), 0) << ReadFile(bench.log());
}

// The README's flow as a user types it: targetpick, then imagepush at once,
// while hopper may not have looked at its select yet. imagepush pings for
// the boot loader until it answers.
TEST(FleetTools, TargetpickThenImagepushAtOnceUpdatesTheNode) {
  TempDir dir;
  const std::string pty = dir.file("relay");
  Background bench({CANBENCH_PATH, "--images", imageFolder(), "--uart", "relay=" + pty, "--seconds", "300"},
                   dir.file("canbench.log"));
  ASSERT_TRUE(bench.waitForText("node1: enters hopper", 30s)) << ReadFile(bench.log());
  const std::size_t bootLoaderVisits = bench.countOf("node1: enters flashgate");
  // No boot loader listens yet: --ping says so and sends nothing else.
  const Finished before = runTool({IMAGEPUSH_PATH, "--ping", pty}, 60s);
  EXPECT_EQ(before.code, 10) << before.output;
  EXPECT_NE(before.output.find("Ping: no boot loader answered"), std::string::npos) << before.output;
  // An unchanged count shows that the ping left node1 out of its boot loader, so the select that
  // follows starts from hopper.
  EXPECT_EQ(bench.countOf("node1: enters flashgate"), bootLoaderVisits) << ReadFile(bench.log());

  const Finished pick = runTool({TARGETPICK_PATH, pty, "0x1F028000", "0x02"}, 60s);
  ASSERT_EQ(pick.code, 0) << pick.output << ReadFile(bench.log());
  // Started without waiting for the log to show flashgate, unlike the trace test; that wait would
  // hide the case tested here.
  const Finished push = runTool({IMAGEPUSH_PATH, pty, imageFolder() + "/pulsar_app.bin"}, 120s);
  ASSERT_EQ(push.code, 0) << push.output << ReadFile(bench.log());
  EXPECT_NE(push.output.find("Start: the node left its updater"), std::string::npos) << push.output;
  ASSERT_TRUE(bench.waitForText("node1: Sending msg: 0x02", 60s)) << "pulsar never counted to 2 on node1:\n"
                                                                   << ReadFile(bench.log());
  ASSERT_EQ(bench.stop(30s), 0) << ReadFile(bench.log());
}

// A node already in its boot loader answers the first ping after a select,
// so it would take the image meant for the selected node: imagepush --node
// refuses before it selects anything, and imagepush without a select then
// updates the node that waits.
TEST(FleetTools, ImagepushRefusesASelectWhileAnotherNodeIsInItsBootLoader) {
  TempDir dir;
  const std::string pty = dir.file("relay");
  Background bench({CANBENCH_PATH, "--images", imageFolder(), "--nodes", "2", "--uart", "relay=" + pty,
                    "--candump", dir.file("bus.log"), "--seconds", "300"},
                   dir.file("canbench.log"));
  // The text carries no node name, so the lines of both boards add up to the 2 awaited.
  ASSERT_TRUE(bench.waitForCount("enters hopper", 2, 30s)) << ReadFile(bench.log());
  // Each node gets its own baseline: node2's must rise by one after its select, while node1's must
  // stay the same to the end of the test.
  const std::size_t node1Visits = bench.countOf("node1: enters flashgate");
  const std::size_t node2Visits = bench.countOf("node2: enters flashgate");
  const Finished pick = runTool({TARGETPICK_PATH, pty, "0x1F028000", "0x03"}, 60s);
  ASSERT_EQ(pick.code, 0) << pick.output << ReadFile(bench.log());
  ASSERT_TRUE(bench.waitForCount("node2: enters flashgate", node2Visits + 1, 30s)) << ReadFile(bench.log());
  const Finished ping = runTool({IMAGEPUSH_PATH, "--ping", pty}, 60s);
  EXPECT_EQ(ping.code, 0) << ping.output;
  EXPECT_NE(ping.output.find("Ping: a boot loader answered"), std::string::npos) << ping.output;

  const Finished refused =
      runTool({IMAGEPUSH_PATH, "--node", "2", pty, imageFolder() + "/pulsar_app.bin"}, 120s);
  EXPECT_EQ(refused.code, 11) << refused.output << ReadFile(bench.log());
  EXPECT_NE(refused.output.find("a node on this bus is already in its boot loader"), std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find("imagepush without --select / --node"), std::string::npos) << refused.output;
  EXPECT_EQ(bench.countOf("node1: enters flashgate"), node1Visits) << "node1 was selected after all:\n"
                                                                   << ReadFile(bench.log());

  // With no --node there is no select, so the image goes to node2, which is still waiting in its
  // boot loader.
  const Finished push = runTool({IMAGEPUSH_PATH, pty, imageFolder() + "/pulsar_app.bin"}, 120s);
  ASSERT_EQ(push.code, 0) << push.output << ReadFile(bench.log());
  ASSERT_TRUE(bench.waitForText("node2: Sending msg: 0x02", 60s)) << ReadFile(bench.log());
  ASSERT_EQ(bench.stop(30s), 0) << ReadFile(bench.log());
  EXPECT_EQ(bench.countOf("node1: enters flashgate"), node1Visits) << ReadFile(bench.log());
  // The log of visits shows only how node1 reacted; this shows that its select frame was never
  // sent. The select for node2 is 1F028000#03 and does not match.
  EXPECT_EQ(ReadFile(dir.file("bus.log")).find("1F028000#02"), std::string::npos)
      << "a select for node1 went on the bus";
}

TEST(FleetTools, SelectSucceedsTwentyTimesOnABusyMachine) {
  TempDir dir;
  const std::string pty = dir.file("relay");
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  // hardware_concurrency may return 0 when the number is unknown; one thread is then still
  // started.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i) {
    busy.emplace_back([&stop] {
      // Volatile forces each increment to be carried out, so the loop keeps its core occupied.
      volatile std::uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    });
  }
  // Destroying a joinable std::thread terminates the program, and a failed ASSERT returns from the
  // middle of the test. This guard stops and joins the threads on every way out. It must be
  // declared after the flag and the vector it refers to, so that it is destroyed before them.
  struct Join {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Join() {
      stop = true;
      for (auto& t : threads) t.join();
    }
  } join{stop, busy};

  Background bench({CANBENCH_PATH, "--images", imageFolder(), "--uart", "relay=" + pty, "--seconds", "600"},
                   dir.file("canbench.log"));
  ASSERT_TRUE(bench.waitForText("UART0 on", 30s)) << ReadFile(bench.log());
  ASSERT_TRUE(bench.waitForText("node1: enters hopper", 30s)) << ReadFile(bench.log());
  const std::size_t bootLoaderVisits = bench.countOf("node1: enters flashgate");
  // Each round starts a fresh targetpick on the same port and checks its exit code alone. Whether
  // node1 reached flashgate is checked once, after the loop, where one new visit is enough for all
  // twenty selects.
  for (int i = 1; i <= 20; ++i) {
    const Finished pick = runTool({TARGETPICK_PATH, pty, "0x1F028000", "0x02"}, 60s);
    ASSERT_EQ(pick.code, 0) << "select " << i << " of 20 failed:\n" << pick.output << ReadFile(bench.log());
  }
  EXPECT_TRUE(bench.waitForCount("node1: enters flashgate", bootLoaderVisits + 1, 10s)) << ReadFile(bench.log());
}

// A SocketCAN-style tool on canbench's slcan adapter sees a board's frames
// and puts its own on the bus.
TEST(FleetTools, SlcanAdapterCarriesFramesBothWays) {
  TempDir dir;
  const std::string port = dir.file("slcan");
  Background bench({CANBENCH_PATH, "--images", imageFolder(), "--board", "p=" + imageFolder() + "/pulsar.elf",
                    "--slcan", port, "--candump", dir.file("bus.log"), "--seconds", "120"},
                   dir.file("canbench.log"));
  ASSERT_TRUE(bench.waitForText("slcan: serial port on", 30s)) << ReadFile(bench.log());
  // Each recv waits at most ten seconds and gives None on a timeout, which prints "none" and fails
  // the checks below instead of hanging.
  const Finished py = runTool(
      {"/usr/bin/python3", "-c",
       "import can, sys, time\n"
       "bus = can.Bus(interface='slcan', channel=sys.argv[1], bitrate=125000)\n"
       "seen = [bus.recv(10) for _ in range(2)]\n"
       "for m in seen:\n"
       "    print('%X %s' % (m.arbitration_id, m.data.hex().upper()) if m else 'none')\n"
       "bus.send(can.Message(arbitration_id=0x123, data=[0xAB, 0xCD], is_extended_id=False))\n"
       "time.sleep(3)  # closing the channel drops a frame still waiting for the bus\n"
       "bus.shutdown()\n",
       port},
      60s);
  ASSERT_EQ(py.code, 0) << py.output << ReadFile(bench.log());
  // The script prints ids with %X and no padding, so pulsar's id 001 appears as "1". The payloads
  // are the counts 0 and 1, low byte first.
  EXPECT_NE(py.output.find("1 00000000"), std::string::npos) << py.output;
  EXPECT_NE(py.output.find("1 01000000"), std::string::npos) << py.output;
  ASSERT_EQ(bench.stop(30s), 0) << ReadFile(bench.log());
  EXPECT_NE(ReadFile(dir.file("bus.log")).find(" can0 123#ABCD"), std::string::npos)
      << "the tool's frame is not on the bus:\n"
      << ReadFile(dir.file("bus.log"));
}

// A second bench on a path the first owns ends at once with exit code 3 and
// leaves the first bench's port working; once the first is gone, the path
// is free again.
TEST(FleetTools, ASecondBenchIsRefusedThePortPathARunningBenchOwns) {
  const Finished version = runTool({CANBENCH_PATH, "--version"}, 30s);
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.output, std::string("canbench ") + CANUP_TOOLS_VERSION + "\n");

  TempDir dir;
  const std::string pty = dir.file("relay");
  Background bench({CANBENCH_PATH, "--images", imageFolder(), "--uart", "relay=" + pty, "--seconds", "300"},
                   dir.file("canbench.log"));
  ASSERT_TRUE(bench.waitForText("node1: enters hopper", 30s)) << ReadFile(bench.log());
  // The owned path is tried in both roles, as a UART port and as an slcan port. The second case
  // gives its UART a free path, so only the slcan port can collide.
  const std::vector<std::vector<std::string>> seconds = {
      {"--uart", "relay=" + pty},
      {"--uart", "relay=" + dir.file("other"), "--slcan", pty},
  };
  for (const auto& args : seconds) {
    // The one-second run keeps a bench that was wrongly let in from lasting until the tool's
    // timeout.
    std::vector<std::string> argv{CANBENCH_PATH, "--images", imageFolder(), "--fast", "--seconds", "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    const Finished second = runTool(argv, 60s);
    // Names the last option and its value, the pair that asks for the owned path in both cases;
    // each list therefore needs at least two entries.
    SCOPED_TRACE(args[args.size() - 2] + " " + args.back());
    EXPECT_EQ(second.code, 4) << second.output;
    // The expected text stops before the process number, which differs from run to run.
    EXPECT_NE(second.output.find("canbench: " + pty + " belongs to another running bench (process "),
              std::string::npos)
        << second.output;
  }
  // A complete select through the first bench shows that the refused ones neither removed nor
  // replaced its port.
  const Finished pick = runTool({TARGETPICK_PATH, pty, "0x1F028000", "0x02"}, 60s);
  EXPECT_EQ(pick.code, 0) << "the first bench lost its port:\n" << pick.output << ReadFile(bench.log());
  ASSERT_EQ(bench.stop(30s), 0) << ReadFile(bench.log());

  const Finished after =
      runTool({CANBENCH_PATH, "--images", imageFolder(), "--fast", "--seconds", "1", "--uart", "relay=" + pty}, 60s);
  EXPECT_EQ(after.code, 0) << after.output;
}
