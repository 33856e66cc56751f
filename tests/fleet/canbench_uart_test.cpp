// canbench putting errors on a board's UART lines at virtual times: the
// listener program reads each one as the chip gives it in UARTDR, UARTRSR
// and UARTRIS, on UART0 (8N1) and UART3 (8E1).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "board_images.h"
#include "canbench_options.h"
#include "canbench_run.h"

namespace {

std::string runListener(const std::vector<std::string>& extra) {
  const std::string images = bench::defaultImageFolder();
  std::vector<std::string> args = {"--board", "b=" + images + "/uart_listen.elf", "--images", images, "--fast",
                                   "--seconds", "0.7"};
  args.insert(args.end(), extra.begin(), extra.end());
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  {
    canbench::Run run(canbench::parseOptions(args), out);
    const std::atomic<bool> stop{false};
    EXPECT_EQ(run.run(stop), canbench::kExitDone);
  }
  std::fclose(out);
  std::string log(text, size);
  std::free(text);
  return log;
}

// The time of the log line holding `what`, or -1.
double timeOf(const std::string& log, const std::string& what) {
  const auto at = log.find(what);
  if (at == std::string::npos) return -1;
  const auto start = log.rfind('\n', at);
  return std::stod(log.substr(start == std::string::npos ? 0 : start + 1));
}

}  // namespace

TEST(CanbenchUart, InjectedLineErrorsReachTheProgramAsTheChipShowsThem) {
  const std::string log = runListener({"--uart-error", "b=framing@0.1", "--uart-error", "b:UART3=parity@0.2",
                                       "--uart-error", "b:UART3=break@0.3", "--uart-error", "b=overrun@0.4",
                                       "--uart-error", "b=parity@0.5", "--uart-error", "b:UART3=framing@0.6"});
  ASSERT_NE(log.find("b: uart-listen: UART0 8N1, UART3 8E1"), std::string::npos) << log;
  const struct {
    const char* input;
    double at;
    const char* read;
  } cases[] = {
      {"b: input UART0 framing error", 0.1, "b: UART0 DR 0x000001FF RSR 0x00000001 RIS 0x00000080"},
      {"b: input UART3 parity error", 0.2, "b: UART3 DR 0x000002FF RSR 0x00000002 RIS 0x00000100"},
      {"b: input UART3 break", 0.3, "b: UART3 DR 0x00000500 RSR 0x00000005 RIS 0x00000280"},
      {"b: input UART0 overrun", 0.4, "b: UART0 overrun RSR 0x00000008 RIS 0x00000400"},
      // UART0 checks no parity: a plain character, the first since the
      // overrun, so DR.OE comes with it.
      {"b: input UART0 parity error", 0.5, "b: UART0 DR 0x000008FF RSR 0x00000000 RIS 0x00000000"},
      // A frame at the UART's own format: 8E1 takes 11 bits.
      {"b: input UART3 framing error", 0.6, "b: UART3 DR 0x000001FF RSR 0x00000001 RIS 0x00000080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_DOUBLE_EQ(timeOf(log, c.input), c.at) << log;
    // Read one frame later (87 us at 115200 baud), printed within a few ms.
    const double read = timeOf(log, c.read);
    EXPECT_GT(read, c.at) << log;
    EXPECT_LT(read, c.at + 0.01) << log;
  }
  EXPECT_EQ(log.find("stops:"), std::string::npos) << log;
}
