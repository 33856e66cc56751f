// canbench putting errors on a board's UART lines at virtual times: the
// listener program reads each one as the chip gives it in UARTDR, UARTRSR
// and UARTRIS, on UART0 (8N1) and UART3 (8E1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_images.h"
#include "canbench_log.h"

namespace {

using canbench_test::TimeOf;

std::string runListener(const std::vector<std::string>& extra) {
  const std::string images = bench::defaultImageFolder();
  std::vector<std::string> args = {"--board", "b=" + images + "/uart_listen.elf", "--images", images, "--fast",
                                   "--seconds", "0.7"};
  args.insert(args.end(), extra.begin(), extra.end());
  return canbench_test::RunLog(args);
}

}  // namespace

TEST(CanbenchUart, InjectedLineErrorsReachTheProgramAsTheChipShowsThem) {
  const std::string log = runListener({"--uart-error", "b=framing@0.1", "--uart-error", "b:UART3=parity@0.2",
                                       "--uart-error", "b:UART3=break@0.3", "--uart-error", "b=overrun@0.4",
                                       "--uart-error", "b=parity@0.5", "--uart-error", "b:UART3=framing@0.6"});
  ASSERT_NE(log.find("b: uart-listen: UART0 8N1, UART3 8E1"), std::string::npos) << log;
  EXPECT_NE(log.find("b: UART3: uart-listen on UART3"), std::string::npos) << "UART3's own console line\n" << log;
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
    EXPECT_DOUBLE_EQ(TimeOf(log, c.input), c.at) << log;
    // Read one frame later (87 us at 115200 baud), printed within a few ms.
    const double read = TimeOf(log, c.read);
    EXPECT_GT(read, c.at) << log;
    EXPECT_LT(read, c.at + 0.01) << log;
  }
  EXPECT_EQ(log.find("stops:"), std::string::npos) << log;
}
