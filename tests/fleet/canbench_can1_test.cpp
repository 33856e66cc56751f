// canbench with boards' CAN1 wired: on the bus of the CAN0s, or on a second
// bus with traces of its own (the candump log naming can1, a pcap file of
// the same format as bus 0's).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_images.h"
#include "canbench_log.h"

namespace {

// A folder for one test's trace files, removed with them.
class TraceFolder {
 public:
  TraceFolder() {
    std::string pattern = ::testing::TempDir() + "canbench_can1_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TraceFolder() {
    for (const auto& f : files_) ::unlink(f.c_str());
    ::rmdir(path_.c_str());
  }
  std::string file(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log of a fast canbench run of can_pair boards for 20 ms.
std::string runPairs(const std::vector<std::string>& boards, const std::vector<std::string>& extra) {
  const std::string image = bench::defaultImageFolder() + "/can_pair.elf";
  std::vector<std::string> args = {"--fast", "--seconds", "0.02"};
  for (const auto& b : boards) {
    args.push_back("--board");
    args.push_back(b + "=" + image);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  return canbench_test::RunLog(args);
}

std::uint32_t word(const std::string& bytes, std::size_t at) {
  std::uint32_t w = 0;
  std::memcpy(&w, bytes.data() + at, 4);
  return w;
}

}  // namespace

TEST(CanbenchCan1, OnTheSameBusABoardsCan1AnswersItsCan0InTheOneTrace) {
  TraceFolder dir;
  const std::string trace = dir.file("bus.log");
  const std::string log = runPairs({"p"}, {"--can1", "p=same", "--candump", trace});
  EXPECT_NE(log.find("p: CAN1 on the bus of the CAN0s as p.can1"), std::string::npos) << log;
  EXPECT_NE(log.find(", 2 frames, "), std::string::npos) << log;
  const std::string lines = readFile(trace);
  EXPECT_NE(lines.find(") can0 101#C0\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find(") can0 102#C1\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("#2"), std::string::npos) << "an error frame: nobody acknowledged\n" << lines;
}

TEST(CanbenchCan1, ASecondBusHasItsOwnTracesAndCarriesOnlyTheCan1Frames) {
  TraceFolder dir;
  const std::string log0 = dir.file("bus0.log"), log1 = dir.file("bus1.log");
  const std::string pcap0 = dir.file("bus0.pcap"), pcap1 = dir.file("bus1.pcap");
  // Two boards, so that each bus has a second node to acknowledge; b's
  // button held at the start sends its frames a millisecond after a's.
  const std::string log =
      runPairs({"a", "b"}, {"--can1", "a=second", "--can1", "b=second", "--input", "b:PF4=0@0", "--candump", log0,
                            "--pcap", pcap0, "--second-candump", log1, "--second-pcap", pcap1});
  EXPECT_NE(log.find("a: CAN1 on the second bus as a.can1"), std::string::npos) << log;
  EXPECT_NE(log.find(" on the second bus)"), std::string::npos) << log;

  const std::string bus0 = readFile(log0), bus1 = readFile(log1);
  EXPECT_NE(bus0.find(") can0 101#C0\n"), std::string::npos) << bus0;
  EXPECT_EQ(bus0.find("102#"), std::string::npos) << "a CAN1 frame on bus 0\n" << bus0;
  EXPECT_NE(bus1.find(") can1 102#C1\n"), std::string::npos) << bus1;
  EXPECT_EQ(bus1.find("101#"), std::string::npos) << "a CAN0 frame on the second bus\n" << bus1;
  EXPECT_EQ(bus1.find(" can0 "), std::string::npos) << bus1;
  EXPECT_EQ(bus0.find("#2"), std::string::npos) << "an error frame on bus 0\n" << bus0;
  EXPECT_EQ(bus1.find("#2"), std::string::npos) << "an error frame on the second bus\n" << bus1;

  // Both pcap files: the SocketCAN link type, one 16-byte record a log line.
  for (const auto& [pcap, candump] : {std::pair{pcap0, bus0}, std::pair{pcap1, bus1}}) {
    const std::string bytes = readFile(pcap);
    ASSERT_GE(bytes.size(), 24u) << pcap;
    EXPECT_EQ(word(bytes, 0), 0xA1B2C3D4u) << pcap;
    EXPECT_EQ(word(bytes, 20), 227u) << pcap;
    const auto lines = static_cast<std::size_t>(std::count(candump.begin(), candump.end(), '\n'));
    EXPECT_GT(lines, 0u) << pcap;
    EXPECT_EQ(bytes.size(), 24 + lines * (16 + 16)) << pcap << " and its candump twin differ";
  }
}
