// candump log and pcap (link type 227) output, in memory and through a file,
// and read back by the tools users open them with.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "bus/file_sink.h"
#include "bus/trace_writer.h"

// Checks the candump and pcap writers in three stages: on records built by hand, through a
// simulated bus that writes files, and by letting tshark, python-can and log2asc read such files.
// Records go to a writer, which stamps them with a TraceEpoch plus virtual time and passes the
// bytes to a memory or file sink. The tool tests start child processes through runTool and skip
// when the tool is absent. environ hands this process's environment to those children; POSIX
// leaves its declaration to the program.
extern char** environ;

using bench::BusRecord;
using bench::CanFrame;
using bench::FrameOutcome;
using bench::picosFromMicros;
using bench::picosFromMillis;
using bench::TraceEpoch;

namespace {

// A whole second, so the fraction in a stamp is the record's own time. The value falls in 2023,
// which the log2asc test relies on.
constexpr TraceEpoch kEpoch{1'700'000'000, 0};

// The stamp comes from end, not start: with start at 0 and end at 100 us the line reads .000100.
BusRecord record(const CanFrame& f, bench::Picos end, FrameOutcome outcome = FrameOutcome::Delivered) {
  BusRecord r;
  r.frame = f;
  r.sender = "CAN0";
  r.bitRate = 125'000;
  r.start = 0;
  r.end = end;
  r.outcome = outcome;
  return r;
}

// Changes the code alone. Codes 9 to 15 still go with eight data bytes, so callers pass a frame
// that has all eight.
CanFrame withDlc(CanFrame f, std::uint8_t dlc) {
  f.dlc = dlc;
  return f;
}

// A record and the exact line it must give, newline included.
struct LineCase {
  BusRecord record;
  const char* line;
};

TEST(CandumpTrace, WritesOneLinePerFrameInTheLogFormat) {
  const CanFrame eight = CanFrame::standard(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  const LineCase cases[] = {
      {record(CanFrame::standard(0x123, {0xDE, 0xAD, 0xBE, 0xEF}), picosFromMicros(100)),
       "(1700000000.000100) can0 123#DEADBEEF\n"},
      {record(CanFrame::extendedId(0x1F020080, {1, 2, 3, 4, 5, 6, 7, 8}), bench::kPicosPerSecond * 3 / 2),
       "(1700000001.500000) can0 1F020080#0102030405060708\n"},
      {record(CanFrame::standard(0x001), 0), "(1700000000.000000) can0 001#\n"},
      {record(CanFrame::remoteRequest(0x123, false, 0), 0), "(1700000000.000000) can0 123#R\n"},
      {record(CanFrame::remoteRequest(0x1F020000, true, 4), 0),
       "(1700000000.000000) can0 1F020000#R4\n"},
      // Length codes 9-15 carry 8 bytes; the code as sent follows the data.
      {record(withDlc(eight, 14), 0), "(1700000000.000000) can0 123#1122334455667788_E\n"},
      {record(CanFrame::remoteRequest(0x123, false, 9), 0), "(1700000000.000000) can0 123#R8_9\n"},
      // Error frames carry the bus-error bit beside their class.
      {record(CanFrame::standard(0x101, {1}), 0, FrameOutcome::AckError),
       "(1700000000.000000) can0 200000A0#0000000000000000\n"},
      {record(CanFrame::standard(0x101, {1}), 0, FrameOutcome::Destroyed),
       "(1700000000.000000) can0 20000088#0000040000000000\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    // A new sink for each row, so its text is that one line.
    bench::MemorySink sink;
    bench::CandumpWriter writer(sink, kEpoch);
    writer.write(c.record);
    EXPECT_EQ(sink.text(), c.line);
  }
}

TEST(CandumpTrace, StampsAreTheEpochPlusVirtualTimeWithMicrosecondsCarried) {
  bench::MemorySink sink;
  // 100 us short of the next second: a record at 99 us still gives .999999, and one at 100 us has
  // to carry into the seconds.
  bench::CandumpWriter writer(sink, TraceEpoch{1'700'000'000, 999'900}, "vcan1");
  writer.write(record(CanFrame::standard(0x7FF), picosFromMicros(99)));
  writer.write(record(CanFrame::standard(0x7FF), picosFromMicros(100)));
  // 999'900 + 2'500'000 us is 3.499900 s after the epoch second. The extra picosecond is cut off
  // and must not round the stamp up.
  writer.write(record(CanFrame::standard(0x7FF), picosFromMillis(2'500) + 1));
  EXPECT_EQ(sink.text(),
            "(1700000000.999999) vcan1 7FF#\n"
            "(1700000001.000000) vcan1 7FF#\n"
            "(1700000003.499900) vcan1 7FF#\n");

  bench::MemorySink unused;
  // The microseconds must stay below one million. Both writers check this in the constructor,
  // before any record is written.
  EXPECT_THROW(bench::CandumpWriter(unused, TraceEpoch{1, 1'000'000}), std::invalid_argument);
  EXPECT_THROW(bench::PcapWriter(unused, TraceEpoch{1, 1'000'000}), std::invalid_argument);
}

TEST(CandumpTrace, TheEpochOfARunStartingNowIsTheSystemClock) {
  // The clock is read on both sides because the second may change while the test runs.
  const std::time_t before = std::time(nullptr);
  const TraceEpoch epoch = TraceEpoch::now();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(epoch.seconds, static_cast<std::uint64_t>(before));
  EXPECT_LE(epoch.seconds, static_cast<std::uint64_t>(after));
  EXPECT_LT(epoch.micros, 1'000'000u);
}

// Reads a value in the byte order of the host, which is how the pcap headers are written. The
// caller has to make sure that the bytes from the offset on are there.
template <typename T>
T native(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  T v;
  // Copied and not cast, since an offset into a byte vector need not be aligned for T.
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

TEST(PcapTrace, WritesTheHeaderAndSixteenByteSocketCanRecords) {
  bench::MemorySink sink;
  bench::PcapWriter writer(sink, kEpoch);
  // The constructor writes the file header, so even a trace without frames is a valid file. The
  // assertion also guards the reads below.
  ASSERT_EQ(sink.bytes().size(), 24u);
  // This magic number announces microsecond stamps, and its byte order tells a reader how to take
  // the other header fields.
  EXPECT_EQ(native<std::uint32_t>(sink.bytes(), 0), 0xA1B2C3D4u);
  EXPECT_EQ(native<std::uint16_t>(sink.bytes(), 4), 2u);
  EXPECT_EQ(native<std::uint16_t>(sink.bytes(), 6), 4u);
  EXPECT_EQ(native<std::int32_t>(sink.bytes(), 8), 0);
  EXPECT_EQ(native<std::uint32_t>(sink.bytes(), 12), 0u);
  EXPECT_EQ(native<std::uint32_t>(sink.bytes(), 20), 227u);

  writer.write(record(CanFrame::extendedId(0x1F020100, {0, 7}), picosFromMicros(2'000'250)));
  writer.write(record(CanFrame::remoteRequest(0x12, false, 3), 0));
  writer.write(record(CanFrame::standard(0x12), 0, FrameOutcome::AckError));
  writer.write(record(withDlc(CanFrame::standard(0x12, {1, 2, 3, 4, 5, 6, 7, 8}), 15), 0));
  const std::vector<std::uint8_t>& b = sink.bytes();
  // Every record takes 32 bytes, a 16-byte header and a 16-byte body, whatever the length of the
  // frame.
  ASSERT_EQ(b.size(), 24u + 4 * 32u);

  // 2'000'250 us is split into 2 whole seconds, added to the epoch, and the 250 us in the next
  // field.
  EXPECT_EQ(native<std::uint32_t>(b, 24), 1'700'000'002u);
  EXPECT_EQ(native<std::uint32_t>(b, 28), 250u);
  // Captured and original length are equal, as nothing is cut off.
  EXPECT_EQ(native<std::uint32_t>(b, 32), 16u);
  EXPECT_EQ(native<std::uint32_t>(b, 36), 16u);
  // The first body starts after the file header and one record header, 24 + 16 = 40. Unlike those
  // headers, its identifier is big-endian: 0x1F020100 with the top bit set begins with 0x9F.
  const std::vector<std::uint8_t> body(b.begin() + 40, b.begin() + 56);
  EXPECT_EQ(body, (std::vector<std::uint8_t>{0x9F, 0x02, 0x01, 0x00, 2, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0}))
      << "identifier big-endian with the extended flag, length, padding, data";

  // Second body, at 24 + 32 + 16 = 72. The length byte is the requested 3, although a remote frame
  // has no data.
  const std::vector<std::uint8_t> remote(b.begin() + 72, b.begin() + 80);
  EXPECT_EQ(remote, (std::vector<std::uint8_t>{0x40, 0x00, 0x00, 0x12, 3, 0, 0, 0}));
  // Third body. An error record has length 8 even though the frame that failed was empty.
  const std::vector<std::uint8_t> error(b.begin() + 104, b.begin() + 112);
  EXPECT_EQ(error, (std::vector<std::uint8_t>{0x20, 0x00, 0x00, 0xA0, 8, 0, 0, 0}));
  const std::vector<std::uint8_t> len8(b.begin() + 136, b.begin() + 152);
  EXPECT_EQ(len8, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x12, 8, 0, 0, 15, 1, 2, 3, 4, 5, 6, 7, 8}))
      << "length 8 and the code as sent in len8_dlc";
}

TEST(TraceFiles, ABusTracedToFilesGivesWhatItCarried) {
  const std::string dir = ::testing::TempDir();
  // The process id keeps test runs that share the temporary directory from writing to the same
  // file.
  const std::string logPath = dir + "can_trace_" + std::to_string(::getpid()) + ".log";
  const std::string pcapPath = dir + "can_trace_" + std::to_string(::getpid()) + ".pcap";
  // Declared outside the block, because its text is compared after the bus and the writers are
  // gone.
  bench::MemorySink memoryLog;
  {
    // The block destroys the file sinks before the files are opened for reading.
    bench::Timeline timeline;
    bench::CanBus bus(timeline, 125'000);
    bench::FileSink logFile(logPath);
    bench::FileSink pcapFile(pcapPath);
    // With no epoch given the stamps count from zero, so the expected line does not depend on the
    // day of the run.
    bench::CandumpWriter log(logFile);
    bench::CandumpWriter mirror(memoryLog);
    bench::PcapWriter pcap(pcapFile);
    // The callback holds references to the three writers, so the bus may run only while they
    // exist; the timeline is advanced inside the block for that reason.
    bus.onFrame([&](const BusRecord& r) {
      log.write(r);
      mirror.write(r);
      pcap.write(r);
    });
    // Nobody else is on the bus: an ack error.
    bus.send(CanFrame::standard(0x101));
    // Enough for the failed attempt, which ends after 39 + 17 = 56 bits of 8 us, at 448 us.
    timeline.advanceTo(bench::picosFromMillis(1));
  }
  std::ifstream logIn(logPath);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(logIn)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, memoryLog.text());
  // 34 + 2 stuff bits to the ack delimiter (39 bits), 17 bits of error frame.
  EXPECT_EQ(text, "(0000000000.000448) can0 200000A0#0000000000000000\n");
  std::ifstream pcapIn(pcapPath, std::ios::binary);
  const std::vector<char> pcap((std::istreambuf_iterator<char>(pcapIn)), std::istreambuf_iterator<char>());
  // The file header and a single record.
  EXPECT_EQ(pcap.size(), 24u + 32u);
  std::remove(logPath.c_str());
  std::remove(pcapPath.c_str());

  try {
    // The constructor has to fail at once and name the path, or a mistyped trace path would go
    // unnoticed until after the run.
    bench::FileSink bad(dir + "no/such/dir/trace.log");
    FAIL() << "opened a path in a missing directory";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no/such/dir/trace.log"), std::string::npos) << e.what();
  }
}

// --- The traces as outside tools read them ---------------------------------

struct ToolRun {
  // Stays -1 when no child was started, and is also -1 when a signal ended it. Callers treat
  // anything but 0 as failure.
  int exitCode = -1;
  std::string out;
};

// Runs argv (argv[0] searched on PATH) with its output and errors captured.
ToolRun runTool(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so a tool that tries to read it gets end of file and does not wait
  // for a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  // Errors share the pipe with the output. One loop can then drain both, and a failing test can
  // print what the tool complained about.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  // The actions run in the order they were added, so the pipe ends are closed after the copies to
  // 1 and 2 were made.
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  std::vector<char*> args;
  // posix_spawnp wants pointers to non-const char. They point into argv, which outlives the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // A missing program shows up either as an error here or as exit code 127 from the child,
  // depending on the system; neither counts as success.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  ToolRun run;
  char buf[4096];
  // A read of 0 bytes means that no write end is open any more, which is why the parent closes its
  // own first. The loop runs before waitpid because a child with much output would block on a full
  // pipe and not exit.
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  // Without a child there is no pid to wait for.
  if (spawned != 0) return run;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The exit status is defined only for a child that exited by itself.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH counts as empty, since a stream cannot be built from a null pointer.
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    if (!d.empty() && ::access((d + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A Python that has python-can: the system one first (a user's own Python
// on PATH may lack it).
std::optional<std::string> pythonWithCan() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    // A zero exit code answers two questions at once: the interpreter exists and the module can be
    // imported.
    if (runTool({candidate, "-c", "import can"}).exitCode == 0) return std::string(candidate);
  }
  return std::nullopt;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) {
    // Blank lines are dropped so that tests can compare and count rows.
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// One of each kind of record, first frame a quarter second into the run.
class OutsideToolsTest : public ::testing::Test {
 protected:
  // The fraction takes part in every stamp: a record at 448 us must read .250448.
  static constexpr TraceEpoch kRunStart{1'700'000'000, 250'000};

  void SetUp() override {
    const std::string base = ::testing::TempDir() + "tool_trace_" + std::to_string(::getpid());
    logPath_ = base + ".log";
    pcapPath_ = base + ".pcap";
    // The times rise from record to record, as in a real trace. The frame with code 12 comes last,
    // so that a reader can stop before it.
    const std::vector<BusRecord> records = {
        record(CanFrame::standard(0x123, {0xDE, 0xAD}), picosFromMicros(448)),
        record(CanFrame::extendedId(0x1F020080, {1, 2, 3, 4, 5, 6, 7, 8}), picosFromMillis(500)),
        record(CanFrame::remoteRequest(0x456, false, 4), picosFromMillis(1'250)),
        record(CanFrame::standard(0x101, {1}), picosFromMillis(2'000), FrameOutcome::AckError),
        record(CanFrame::standard(0x101, {1}), picosFromMillis(2'001), FrameOutcome::Destroyed),
        record(withDlc(CanFrame::standard(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}), 12), picosFromMillis(3'000)),
    };
    // The sinks are local, so they are destroyed when SetUp returns, before a test body hands the
    // files to a tool.
    bench::FileSink log(logPath_);
    bench::FileSink pcap(pcapPath_);
    bench::CandumpWriter logWriter(log, kRunStart);
    bench::PcapWriter pcapWriter(pcap, kRunStart);
    for (const BusRecord& r : records) {
      logWriter.write(r);
      pcapWriter.write(r);
    }
  }
  // Runs after a skipped test as well, so the files are removed either way.
  void TearDown() override {
    std::remove(logPath_.c_str());
    std::remove(pcapPath_.c_str());
  }

  std::string logPath_;
  std::string pcapPath_;
};

TEST_F(OutsideToolsTest, TsharkReadsFramesErrorFramesAndTheLengthCodeFromThePcap) {
  if (!onPath("tshark")) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
  // The columns follow the order of the -e options, and a field the frame lacks leaves its column
  // empty. Identifiers come out in decimal, 0x123 as 291.
  const ToolRun run = runTool({"tshark", "-r", pcapPath_, "-T", "fields", "-E", "separator=|",
                               "-e", "frame.time_epoch", "-e", "can.id", "-e", "can.flags.xtd",
                               "-e", "can.flags.rtr", "-e", "can.flags.err", "-e", "can.err.ack",
                               "-e", "can.err.prot", "-e", "can.err.buserror", "-e", "can.len",
                               "-e", "can.reserved", "-e", "data.data"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  std::vector<std::string> rows;
  for (const std::string& l : lines(run.out)) {
    // Error output is captured too, so lines without a separator, such as warnings, are left out.
    if (l.find('|') != std::string::npos) rows.push_back(l);
  }
  // Wireshark names the len8_dlc byte only as the last of three reserved bytes.
  const std::vector<std::string> expected = {
      "1700000000.250448000|291|0|0|0||||2|000000|dead",
      "1700000000.750000000|520224896|1|0|0||||8|000000|0102030405060708",
      "1700000001.500000000|1110|0|1|0||||4|000000|00000000",
      "1700000002.250000000||||1|1|0|1|8|000000|",
      "1700000002.251000000||||1|0|1|1|8|000000|",
      "1700000003.250000000|2047|0|0|0||||8|00000c|0102030405060708",
  };
  // Has to stop the test here, as the loop indexes both vectors by the row count.
  ASSERT_EQ(rows.size(), expected.size()) << run.out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], expected[i]) << "frame " << i + 1;
  }
}

TEST_F(OutsideToolsTest, PythonCanReadsTheLogWithErrorFramesAndWallClockTimes) {
  const std::optional<std::string> python = pythonWithCan();
  if (!python) GTEST_SKIP() << "no python3 with python-can (scripts/setup.sh installs python3-can)";
  // python-can's reader takes no "_<code>" suffix: it reads the frames
  // before the last line.
  const char* script =
      "import can, sys, itertools\n"
      "for m in itertools.islice(can.CanutilsLogReader(sys.argv[1]), 5):\n"
      "    if m.is_error_frame:\n"
      "        print('%.6f|error frame' % m.timestamp)\n"
      "    else:\n"
      "        print('%.6f|%X|%d|%d|%d|%s' % (m.timestamp, m.arbitration_id, m.is_extended_id,\n"
      "              m.is_remote_frame, m.dlc, bytes(m.data).hex()))\n";
  // With -c the path becomes sys.argv[1], so it needs no quoting inside the script.
  const ToolRun run = runTool({*python, "-c", script, logPath_});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::vector<std::string> expected = {
      "1700000000.250448|123|0|0|2|dead",
      "1700000000.750000|1F020080|1|0|8|0102030405060708",
      "1700000001.500000|456|0|1|4|",
      "1700000002.250000|error frame",
      "1700000002.251000|error frame",
  };
  EXPECT_EQ(lines(run.out), expected) << run.out;
}

TEST_F(OutsideToolsTest, Log2ascCountsTimeFromTheFirstFrameAndDatesTheRun) {
  if (!onPath("log2asc")) GTEST_SKIP() << "log2asc is not installed (scripts/setup.sh installs can-utils)";
  const ToolRun run = runTool({"log2asc", "-I", logPath_, "can0"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::vector<std::string> out = lines(run.out);
  ASSERT_FALSE(out.empty());
  // The first line holds the date. It shows whether the stamps are wall-clock times or merely
  // count from zero.
  EXPECT_EQ(out[0].find("1970"), std::string::npos) << "a run dated at the Unix epoch: " << out[0];
  EXPECT_NE(out[0].find("2023"), std::string::npos) << out[0];
  // One header, then one line a record, each at its time after the first.
  std::vector<std::string> stamps;
  for (const std::string& l : out) {
    double t = 0;
    char rest[2];
    // A record line starts with a number and has more text after it; both conversions must
    // succeed. rest has room for the one character and its terminator.
    if (std::sscanf(l.c_str(), " %lf %1s", &t, rest) == 2 && l.find("date") == std::string::npos) {
      char buf[32];
      // Printed again with six decimals, so that the padding log2asc uses does not matter.
      std::snprintf(buf, sizeof buf, "%.6f", t);
      stamps.push_back(buf);
    }
  }
  // Times are relative to the first record at 448 us, so the epoch cancels out: 500'000 - 448
  // gives 0.499552.
  const std::vector<std::string> expected = {"0.000000", "0.499552", "1.249552", "1.999552", "2.000552",
                                             "2.999552"};
  EXPECT_EQ(stamps, expected) << run.out;
  EXPECT_NE(run.out.find("ErrorFrame"), std::string::npos) << run.out;
}

}  // namespace
