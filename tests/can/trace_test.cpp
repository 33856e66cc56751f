// candump log and pcap (link type 227) output, in memory and through a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "bus/can_bus.h"
#include "bus/file_sink.h"
#include "bus/trace_writer.h"

using bench::BusRecord;
using bench::CanFrame;
using bench::FrameOutcome;
using bench::picosFromMicros;

namespace {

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

struct LineCase {
  BusRecord record;
  const char* line;
};

TEST(CandumpTrace, WritesOneLinePerFrameInTheLogFormat) {
  const LineCase cases[] = {
      {record(CanFrame::standard(0x123, {0xDE, 0xAD, 0xBE, 0xEF}), picosFromMicros(100)),
       "(1700000000.000100) can0 123#DEADBEEF\n"},
      {record(CanFrame::extendedId(0x1F020080, {1, 2, 3, 4, 5, 6, 7, 8}), bench::kPicosPerSecond * 3 / 2),
       "(1700000001.500000) can0 1F020080#0102030405060708\n"},
      {record(CanFrame::standard(0x001), 0), "(1700000000.000000) can0 001#\n"},
      {record(CanFrame::remoteRequest(0x123, false, 0), 0), "(1700000000.000000) can0 123#R\n"},
      {record(CanFrame::remoteRequest(0x1F020000, true, 4), 0),
       "(1700000000.000000) can0 1F020000#R4\n"},
      {record(CanFrame::standard(0x101, {1}), 0, FrameOutcome::AckError),
       "(1700000000.000000) can0 20000020#0000000000000000\n"},
      {record(CanFrame::standard(0x101, {1}), 0, FrameOutcome::Destroyed),
       "(1700000000.000000) can0 20000008#0000040000000000\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    bench::MemorySink sink;
    bench::CandumpWriter writer(sink, "can0", 1'700'000'000);
    writer.write(c.record);
    EXPECT_EQ(sink.text(), c.line);
  }
}

template <typename T>
T native(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

TEST(PcapTrace, WritesTheHeaderAndSixteenByteSocketCanRecords) {
  bench::MemorySink sink;
  bench::PcapWriter writer(sink, 1'700'000'000);
  ASSERT_EQ(sink.bytes().size(), 24u);
  EXPECT_EQ(native<std::uint32_t>(sink.bytes(), 0), 0xA1B2C3D4u);
  EXPECT_EQ(native<std::uint16_t>(sink.bytes(), 4), 2u);
  EXPECT_EQ(native<std::uint16_t>(sink.bytes(), 6), 4u);
  EXPECT_EQ(native<std::int32_t>(sink.bytes(), 8), 0);
  EXPECT_EQ(native<std::uint32_t>(sink.bytes(), 12), 0u);
  EXPECT_EQ(native<std::uint32_t>(sink.bytes(), 20), 227u);

  writer.write(record(CanFrame::extendedId(0x1F020100, {0, 7}), picosFromMicros(2'000'250)));
  writer.write(record(CanFrame::remoteRequest(0x12, false, 3), 0));
  writer.write(record(CanFrame::standard(0x12), 0, FrameOutcome::AckError));
  const std::vector<std::uint8_t>& b = sink.bytes();
  ASSERT_EQ(b.size(), 24u + 3 * 32u);

  EXPECT_EQ(native<std::uint32_t>(b, 24), 1'700'000'002u);
  EXPECT_EQ(native<std::uint32_t>(b, 28), 250u);
  EXPECT_EQ(native<std::uint32_t>(b, 32), 16u);
  EXPECT_EQ(native<std::uint32_t>(b, 36), 16u);
  const std::vector<std::uint8_t> body(b.begin() + 40, b.begin() + 56);
  EXPECT_EQ(body, (std::vector<std::uint8_t>{0x9F, 0x02, 0x01, 0x00, 2, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0}))
      << "identifier big-endian with the extended flag, length, padding, data";

  const std::vector<std::uint8_t> remote(b.begin() + 72, b.begin() + 80);
  EXPECT_EQ(remote, (std::vector<std::uint8_t>{0x40, 0x00, 0x00, 0x12, 3, 0, 0, 0}));
  const std::vector<std::uint8_t> error(b.begin() + 104, b.begin() + 112);
  EXPECT_EQ(error, (std::vector<std::uint8_t>{0x20, 0x00, 0x00, 0x20, 8, 0, 0, 0}));
}

TEST(TraceFiles, ABusTracedToFilesGivesWhatItCarried) {
  const std::string dir = ::testing::TempDir();
  const std::string logPath = dir + "can_trace_" + std::to_string(::getpid()) + ".log";
  const std::string pcapPath = dir + "can_trace_" + std::to_string(::getpid()) + ".pcap";
  bench::MemorySink memoryLog;
  {
    bench::Timeline timeline;
    bench::CanBus bus(timeline, 125'000);
    bench::FileSink logFile(logPath);
    bench::FileSink pcapFile(pcapPath);
    bench::CandumpWriter log(logFile);
    bench::CandumpWriter mirror(memoryLog);
    bench::PcapWriter pcap(pcapFile);
    bus.onFrame([&](const BusRecord& r) {
      log.write(r);
      mirror.write(r);
      pcap.write(r);
    });
    // Nobody else is on the bus: an ack error.
    bus.send(CanFrame::standard(0x101));
    timeline.advanceTo(bench::picosFromMillis(1));
  }
  std::ifstream logIn(logPath);
  const std::string text((std::istreambuf_iterator<char>(logIn)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, memoryLog.text());
  // 34 + 2 stuff bits to the ack delimiter (39 bits), 17 bits of error frame.
  EXPECT_EQ(text, "(0000000000.000448) can0 20000020#0000000000000000\n");
  std::ifstream pcapIn(pcapPath, std::ios::binary);
  const std::vector<char> pcap((std::istreambuf_iterator<char>(pcapIn)), std::istreambuf_iterator<char>());
  EXPECT_EQ(pcap.size(), 24u + 32u);
  std::remove(logPath.c_str());
  std::remove(pcapPath.c_str());

  try {
    bench::FileSink bad(dir + "no/such/dir/trace.log");
    FAIL() << "opened a path in a missing directory";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no/such/dir/trace.log"), std::string::npos) << e.what();
  }
}

}  // namespace
