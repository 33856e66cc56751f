// canbench's command line: what it builds from the arguments and what it
// refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "canbench_options.h"

using canbench::Options;
using canbench::parseOptions;

// With no options the parser fills in a chain of one node and a pty for the relay, so later tests
// that pass neither --nodes nor boards still have relay and node1 to refer to.
TEST(CanbenchOptions, NoArgumentsIsTheUpdateChainWithOneNodeAndTheAdapterOnAPty) {
  const Options o = parseOptions({});
  ASSERT_TRUE(o.nodes.has_value());
  EXPECT_EQ(*o.nodes, 1u);
  ASSERT_EQ(o.uarts.size(), 1u);
  EXPECT_EQ(o.uarts[0].board, "relay");
  EXPECT_EQ(o.uarts[0].path, canbench::kDefaultRelayPty);
  EXPECT_FALSE(o.fast);
}

// The part after @ is the load address, here in hex; an ELF file goes without one and its address
// stays empty. Commas split one board's images, kept in the order given, and a repeated --until
// adds to the list instead of replacing the earlier value.
TEST(CanbenchOptions, BoardsTakeElfFilesAndBinariesAtAnAddress) {
  const Options o = parseOptions({"--board", "n=boot.elf,app.bin@0x1000", "--uart", "n=/tmp/x", "--seconds", "2.5",
                                  "--fast", "--until", "a", "--until", "b"});
  EXPECT_FALSE(o.nodes.has_value()) << "boards of one's own replace the default chain";
  ASSERT_EQ(o.boards.size(), 1u);
  ASSERT_EQ(o.boards[0].images.size(), 2u);
  EXPECT_EQ(o.boards[0].images[0].path, "boot.elf");
  EXPECT_FALSE(o.boards[0].images[0].address.has_value());
  EXPECT_EQ(o.boards[0].images[1].path, "app.bin");
  // An empty optional never equals a number, so this also checks that an address was stored.
  EXPECT_EQ(o.boards[0].images[1].address, 0x1000u);
  ASSERT_EQ(o.uarts.size(), 1u);
  EXPECT_EQ(o.uarts[0].path, "/tmp/x");
  EXPECT_EQ(o.seconds, 2.5);
  EXPECT_TRUE(o.fast);
  EXPECT_EQ(o.until.size(), 2u);
}

// A host board is written name=program. With --nodes it joins the chain, and without it the
// default chain is dropped. A program may run on one board only, and a host board may not take a
// name the chain already uses.
TEST(CanbenchOptions, HostBoardsNameAProgramOnceEachBesideTheChain) {
  const Options o = parseOptions({"--nodes", "1", "--host", "node2=node", "--host", "r2=relaybox", "--uart", "r2=/tmp/r2"});
  ASSERT_EQ(o.hosts.size(), 2u);
  EXPECT_EQ(o.hosts[0].name, "node2");
  EXPECT_EQ(o.hosts[0].program, "node");
  EXPECT_EQ(o.hosts[1].program, "relaybox");
  EXPECT_FALSE(parseOptions({"--host", "p=pulsar"}).nodes.has_value()) << "a host board replaces the default chain";
  const struct {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--host", "x=blinky"}, "no program 'blinky' (there are relaybox, node, twinpipe, hearken, pulsar, selfecho)"},
      {{"--host", "a=pulsar", "--host", "b=pulsar"}, "program 'pulsar' already runs on board 'a'"},
      {{"--nodes", "1", "--host", "node1=node"}, "two boards are named 'node1'"},
      {{"--host", "pulsar"}, "--host"},
  };
  // Each message is matched as a substring, so wording around it may change. Arguments that parse
  // without throwing reach ADD_FAILURE, and an exception of another type leaves the loop and fails
  // the test.
  for (const auto& c : bad) {
    try {
      parseOptions(c.args);
      ADD_FAILURE() << "accepted " << c.args.back();
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// Two entries, not three: the relay's UART0 is already taken by the first option, so no default
// pty is added after it.
TEST(CanbenchOptions, AUartOptionForTheRelayReplacesTheDefaultPty) {
  const Options o = parseOptions({"--nodes", "3", "--uart", "relay=/tmp/r", "--uart", "node2=/tmp/n2"});
  ASSERT_EQ(o.uarts.size(), 2u);
  EXPECT_EQ(o.uarts[0].path, "/tmp/r");
}

// Ports named on the command line keep their order and the default pty comes last. It is added
// when nothing claims the relay's UART0, so an option for its UART3 does not displace it. The UART
// name may be in either case.
TEST(CanbenchOptions, AUartOptionMayNameTheUartAndMeansUart0Otherwise) {
  const Options o = parseOptions({"--nodes", "1", "--uart", "relay:UART3=/tmp/r3", "--uart", "node1:uart7=/tmp/n7",
                                  "--uart", "node1=/tmp/n0"});
  ASSERT_EQ(o.uarts.size(), 4u) << "relay's UART0 keeps its default pty";
  EXPECT_EQ(o.uarts[0].board, "relay");
  EXPECT_EQ(o.uarts[0].uart, 3u);
  EXPECT_EQ(o.uarts[1].board, "node1");
  EXPECT_EQ(o.uarts[1].uart, 7u);
  EXPECT_EQ(o.uarts[2].uart, 0u);
  EXPECT_EQ(o.uarts[3].board, "relay");
  EXPECT_EQ(o.uarts[3].uart, 0u);
  EXPECT_EQ(o.uarts[3].path, canbench::kDefaultRelayPty);
  // Spelling out UART0 claims the same port as leaving it off, so the default pty is not added
  // here either.
  EXPECT_EQ(parseOptions({"--nodes", "1", "--uart", "relay:UART0=/tmp/r"}).uarts.size(), 1u);
  // A board name may itself contain a colon. In rack:3 the part after the colon is no UART name,
  // so the whole text is the board; in rack:3:UART2 only the last part is split off.
  const Options colon = parseOptions({"--board", "rack:3=a.elf", "--uart", "rack:3=/tmp/r", "--uart",
                                      "rack:3:UART2=/tmp/r2"});
  ASSERT_EQ(colon.uarts.size(), 2u);
  EXPECT_EQ(colon.uarts[0].board, "rack:3") << "a colon of the board's own name";
  EXPECT_EQ(colon.uarts[0].uart, 0u);
  EXPECT_EQ(colon.uarts[1].board, "rack:3");
  EXPECT_EQ(colon.uarts[1].uart, 2u);

  // Refused are a UART number above 7, a name that is not a UART, an empty board, one port given
  // twice (also when one of the two leaves UART0 unsaid) and one path shared by two ports.
  const std::vector<std::vector<std::string>> bad = {
      {"--uart", "node1:UART8=/tmp/a"},
      {"--uart", "node1:COM1=/tmp/a"},
      {"--uart", ":UART1=/tmp/a"},
      {"--uart", "node1:UART1=/tmp/a", "--uart", "node1:UART1=/tmp/b"},
      {"--uart", "node1=/tmp/a", "--uart", "node1:UART0=/tmp/b"},
      {"--uart", "node1:UART1=/tmp/a", "--uart", "node1:UART2=/tmp/a"},
  };
  // Each list is copied so that --nodes 1 can go in front; args[3] is then the value of the first
  // --uart.
  for (auto args : bad) {
    args.insert(args.begin(), {"--nodes", "1"});
    EXPECT_THROW(parseOptions(args), std::invalid_argument) << args[3];
  }
}

// The form is board[:UARTn]=error@seconds, with UART0 when none is named. Times are kept in
// picoseconds, so 0.25 s must equal 250 ms, and 0 is a valid time.
TEST(CanbenchOptions, UartErrorsNameABoardItsUartAnErrorAndATime) {
  using bench::Uart;
  const Options o = parseOptions({"--nodes", "1", "--uart-error", "node1=framing@0.25", "--uart-error",
                                  "relay:UART5=parity@1", "--uart-error", "node1:uart0=break@0", "--uart-error",
                                  "node1:UART7=overrun@3.5"});
  ASSERT_EQ(o.uartErrors.size(), 4u);
  EXPECT_EQ(o.uartErrors[0].board, "node1");
  EXPECT_EQ(o.uartErrors[0].uart, 0u);
  EXPECT_EQ(o.uartErrors[0].error, Uart::LineError::Framing);
  EXPECT_EQ(o.uartErrors[0].when, bench::picosFromMillis(250));
  EXPECT_EQ(o.uartErrors[1].board, "relay");
  EXPECT_EQ(o.uartErrors[1].uart, 5u);
  EXPECT_EQ(o.uartErrors[1].error, Uart::LineError::Parity);
  EXPECT_EQ(o.uartErrors[2].error, Uart::LineError::Break);
  EXPECT_EQ(o.uartErrors[2].when, 0);
  EXPECT_EQ(o.uartErrors[3].uart, 7u);
  EXPECT_EQ(o.uartErrors[3].error, Uart::LineError::Overrun);

  // Error names must be lower case, unlike UART names. A missing error, time, board or UART number
  // is refused, as are a negative time, a unit after it, and node2, since the chain has one node.
  for (const char* bad : {"node1=framing", "node1@1", "=framing@1", "node1=noise@1", "node1=Framing@1",
                          "node1:UART8=break@1", "node1:UART=break@1", "node1=break@-1", "node1=break@1s",
                          "node1=break@", "node2=break@1"}) {
    EXPECT_THROW(parseOptions({"--nodes", "1", "--uart-error", bad}), std::invalid_argument) << bad;
  }
}

// The value is the internal oscillator's deviation in ppm, then optionally the crystal's after a
// comma: -10000,25 is 1 % slow with a crystal 25 ppm fast, and a lone 300 leaves the crystal at 0.
TEST(CanbenchOptions, ClocksAreExactUnlessASeedOrABoardsOwnDeviationIsGiven) {
  EXPECT_FALSE(parseOptions({}).clockSeed.has_value());
  EXPECT_TRUE(parseOptions({}).clocks.empty());
  const Options o = parseOptions({"--nodes", "2", "--clock-seed", "7", "--clock", "node2=-10000,25", "--clock",
                                  "relay=300"});
  EXPECT_EQ(o.clockSeed, 7u);
  ASSERT_EQ(o.clocks.size(), 2u);
  EXPECT_EQ(o.clocks[0].board, "node2");
  EXPECT_EQ(o.clocks[0].deviation.pioscPpm, -10000);
  EXPECT_EQ(o.clocks[0].deviation.crystalPpm, 25);
  EXPECT_EQ(o.clocks[1].deviation.pioscPpm, 300);
  EXPECT_EQ(o.clocks[1].deviation.crystalPpm, 0);
}

// The deviation depends on the seed and the board's name, so a repeated call must give the same
// value and another seed a different one.
TEST(BoardClocks, ASeedDrawsEachBoardItsOwnClocksWithinTheTrimTheSameOnEveryRun) {
  std::set<std::int32_t> seen;
  for (unsigned k = 1; k <= 64; ++k) {
    const std::string name = "node" + std::to_string(k);
    const bench::ClockDeviation d = bench::drawClockDeviation(42, name);
    EXPECT_LE(std::abs(d.pioscPpm), bench::kPioscTrimPpm) << name;
    EXPECT_LE(std::abs(d.crystalPpm), bench::kCrystalTolerancePpm) << name;
    EXPECT_EQ(bench::drawClockDeviation(42, name).pioscPpm, d.pioscPpm) << name;
    seen.insert(d.pioscPpm);
  }
  // The set keeps distinct values, so at least 61 of the 64 names must differ; a few chance
  // matches are allowed.
  EXPECT_GT(seen.size(), 60u) << "boards share their clocks";
  EXPECT_NE(bench::drawClockDeviation(1, "node1").pioscPpm, bench::drawClockDeviation(2, "node1").pioscPpm);
}

// Both are reported as flags in the returned options, not by throwing.
TEST(CanbenchOptions, VersionAndHelpAreAskedFor) {
  EXPECT_TRUE(parseOptions({"--version"}).version);
  EXPECT_TRUE(parseOptions({"--help"}).help);
  EXPECT_FALSE(parseOptions({}).version);
}

TEST(CanbenchOptions, RefusesWhatItCannotBuild) {
  // Cases without --nodes or --board run against the default chain: that is why node1 is known to
  // --clock, and why --slcan on the relay's default pty clashes with a path already in use.
  const std::vector<std::vector<std::string>> bad = {
      {"--nodes", "0"},
      {"--nodes", "3x"},
      {"--seconds", "-1"},
      {"--seconds"},
      {"--board", "n=app.bin"},             // a binary needs its address
      {"--board", "n=app.bin@zz"},
      {"--board", "=a.elf"},
      {"--board", "n=a.elf,,b.elf"},
      {"--board", "relay=a.elf", "--nodes", "1"},  // the chain's own name
      {"--board", "n=a.elf", "--board", "n=b.elf"},
      {"--uart", "ghost=/tmp/g"},
      {"--nodes", "2", "--uart", "node1=/tmp/a", "--uart", "node1=/tmp/b"},
      {"--nodes", "2", "--uart", "node1=/tmp/a", "--uart", "node2=/tmp/a"},  // one path, two ports
      {"--slcan", canbench::kDefaultRelayPty},
      {"--clock-seed", "-3"},
      {"--clock-seed", "x"},
      {"--clock", "ghost=100"},
      {"--clock", "node1=40000"},        // beyond the oscillator's range
      {"--clock", "node1=10,500"},       // beyond a crystal's
      {"--clock", "node1=1.5"},
      {"--clock", "node1=10,"},
      {"--clock", "node1=10", "--clock", "node1=20"},
      {"--frobnicate"},
  };
  for (const auto& args : bad) {
    std::string line;
    // The joined arguments serve as the failure message, to show which case was accepted.
    for (const auto& a : args) line += a + " ";
    EXPECT_THROW(parseOptions(args), std::invalid_argument) << line;
  }
}

// Port letters are taken in either case and stored in upper case. The level is optional: 0 gives
// false, while z leaves it empty.
TEST(CanbenchOptions, InputsNameABoardsPinALevelAndATime) {
  const Options o = parseOptions({"--nodes", "1", "--input", "node1:PF4=0@1.5", "--input", "relay:pa7=z@0"});
  ASSERT_EQ(o.inputs.size(), 2u);
  EXPECT_EQ(o.inputs[0].board, "node1");
  EXPECT_EQ(o.inputs[0].port, 'F');
  EXPECT_EQ(o.inputs[0].pin, 4u);
  // Comparing the optional with false also fails when it is empty, so a driven 0 is told apart
  // from a released pin.
  EXPECT_EQ(o.inputs[0].level, false);
  EXPECT_EQ(o.inputs[0].when, bench::picosFromMillis(1500));
  EXPECT_EQ(o.inputs[1].port, 'A');
  EXPECT_EQ(o.inputs[1].pin, 7u);
  EXPECT_FALSE(o.inputs[1].level.has_value()) << "z lets the pin go";

  // Each entry breaks one part of board:Pxn=level@seconds: the time, the level, the board, the
  // port letter, a pin above 7, the leading P, or a board the chain does not have.
  for (const char* bad : {"node1:PF4=0", "node1:PF4@1", "PF4=0@1", "node1:PG4=0@1", "node1:PF8=0@1",
                          "node1:F4=0@1", "node1:PF4=2@1", "node1:PF4=0@-1", "node1:PF4=0@1s", "node2:PF4=0@1"}) {
    EXPECT_THROW(parseOptions({"--nodes", "1", "--input", bad}), std::invalid_argument) << bad;
  }
}
