// The datasheet probes on the instruction-level board: each prints one line
// per check with the value read and the value the chip gives; every line
// must agree, and every check must have run.
#include <gtest/gtest.h>

#include <string>

#include "chip/uart.h"
#include "isa_bench.h"

namespace {

using bench::picosFromMillis;

struct Probe {
  const char* block;
  unsigned checks;  // check lines the probe prints, over all its resets
};

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void PrintTo(const Probe& p, std::ostream* os) { *os << p.block; }

class IsaProbeTest : public ::testing::TestWithParam<Probe> {};

TEST_P(IsaProbeTest, EveryCheckReadsWhatTheChipGives) {
  const Probe& p = GetParam();
  isatest::IsaBench b;
  b.start({std::string("probe_") + p.block + ".elf"});
  const std::string done = std::string(p.block) + " done: ";
  const auto& sent = b.board.chip().uart0().transmitted();
  std::size_t seen = 0;
  bool finished = false;
  b.board.runUntil(
      [&] {
        for (; seen < sent.size(); ++seen) {
          if (sent[seen].value == '\n') finished = b.console().find(done) != std::string::npos;
        }
        return finished;
      },
      picosFromMillis(2000));
  ASSERT_TRUE(finished) << "the probe did not finish; it printed:\n" << b.console();
  unsigned checks = 0;
  for (const std::string& line : b.lines()) {
    if (line.rfind(done, 0) == 0) {
      EXPECT_TRUE(endsWith(line, " checks, 0 differ")) << line;
      continue;
    }
    ++checks;
    EXPECT_TRUE(endsWith(line, " ok")) << line;
  }
  EXPECT_EQ(checks, p.checks);
  // Loopback keeps the uart probe's characters and breaks off the lines.
  for (unsigned n = 1; n < bench::Tm4c123::kUartCount; ++n) {
    EXPECT_TRUE(b.board.chip().uart(n).transmitted().empty()) << "UART" << n << " drove its line";
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, IsaProbeTest,
                         ::testing::Values(Probe{"systick", 17}, Probe{"scb", 37}, Probe{"gpio", 47}, Probe{"sysctl", 43}, Probe{"bitband", 13}, Probe{"faults", 25}, Probe{"timer", 26}, Probe{"fpu", 22}, Probe{"mpu", 18}, Probe{"watchdog", 35}, Probe{"uart", 84}),
                         [](const ::testing::TestParamInfo<Probe>& info) { return std::string(info.param.block); });

}  // namespace
