// The imagepush program against a fake adapter on a pseudo-terminal: the
// bytes on the line, the console, the exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "exchange_cases.h"
#include "exit_codes.h"
#include "fake_adapter.h"
#include "image_fixtures.h"
#include "imagefile/image.h"
#include "protocol/serial_protocol.h"
#include "temp_dir.h"

namespace imagepush_test {

using test_support::ChildResult;
using test_support::ReadFile;
using test_support::RunChild;
using test_support::TempDir;

namespace {

// Far beyond the tool's own time-outs (5 s at most for one reply).
constexpr std::chrono::seconds kRunLimit{60};

// The program path leads argv, as argv[0], and the test's own arguments follow. kRunLimit bounds
// the run, so a caller checks `finished` before it reads anything into the exit code or the
// output.
ChildResult RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{IMAGEPUSH_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunChild(argv, {}, kRunLimit);
}

// The image bytes the data packets carried, in order.
Bytes SentImage(const FakeAdapter::Transcript& line) {
  // Works on packets already framed by their size byte, so no framing is repeated here. The fake
  // adapter records a packet before it decides its answer, so one that is refused and sent again
  // would count twice; use this only on runs where nothing is refused.
  Bytes image;
  for (const Bytes& packet : line.packets) {
    // Indexing the payload needs no length check: the fake adapter drops any size byte that leaves
    // no payload, so a recorded packet has at least its command byte.
    if (packet[SERIAL_PACKET_PAYLOAD_OFFSET] != SERIAL_CMD_SEND_DATA) continue;
    // Image bytes start one past the command: in a packet laid out like 03 20 20 (size, checksum,
    // command) they would begin at index 3.
    image.insert(image.end(), packet.begin() + SERIAL_PACKET_PAYLOAD_OFFSET + 1, packet.end());
  }
  return image;
}

// imagepush on one image against a fake adapter that takes everything.
struct PushRun {
  ChildResult result;
  FakeAdapter::Transcript line;
};
// With no script and the default node, every well-formed packet is acknowledged and the pings stop
// being answered at the reset, which the tool takes as the image having started.
PushRun PushThroughFakeAdapter(const std::string& path) {
  FakeAdapter adapter;
  adapter.start();
  const ChildResult result = RunTool({adapter.device(), path});
  // The tool has ended by now, as finish() needs: it waits for the line to fall quiet, joins the
  // listener and returns a copy of the transcript that outlives the adapter.
  return {result, adapter.finish()};
}

TEST(ImagePushLine, WritesTheWholeExchangeByteForByte) {
  TempDir dir;
  const GoodExchange good = GoodExchangeOf1000Bytes();
  const std::string path = dir.write("app.bin", good.image);
  FakeAdapter adapter;
  // Left over from an earlier run; the purge before the first packet drops it.
  adapter.preload({SERIAL_NAK, 0x03, 0x44, 0x44});
  // The pseudo-terminal exists from construction, so its name is known and bytes can wait in it
  // before this. The listener must run before the tool does, or the first packet would get no
  // answer.
  adapter.start();

  const ChildResult result = RunTool({adapter.device(), path});
  const FakeAdapter::Transcript line = adapter.finish();
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, imagepush::kExitUpdated) << result.err;
  EXPECT_EQ(Hex(line.fromPc), Hex(good.fromPc));
  // The preloaded bytes are not part of this record, since only what the adapter sends in answer
  // is added to toPc.
  EXPECT_EQ(Hex(line.toPc), Hex(good.toPc));

  // The text is exact up to the progress lines, with the path and the device filled in at run
  // time. Word 5 of the image is the CRC that the tool prints.
  std::string expected = "Image " + path + " (raw binary): 1000 bytes for address 0x00001000\n" +
                         "Image " + path + ": CRC header at word 2 checks out (length 1000, CRC " +
                         imagefile::Hex32(image_fixtures::WordOf(good.image, 5)) + ")\n" + "Port " +
                         adapter.device() + ": opened at 115200 baud\n";
  for (const std::string& progress : good.progressLines) expected += progress + "\n";
  EXPECT_EQ(result.out.substr(0, expected.size()), expected);
  // The clamp keeps substr from throwing when the tool printed less than expected; the summary is
  // then empty and the checks below fail with a readable message.
  const std::string summary = result.out.substr(std::min(expected.size(), result.out.size()));
  // rfind with position 0 tests for a prefix. The summary ends in a time and a rate that vary from
  // run to run, so only its start and its unit are compared.
  EXPECT_EQ(summary.rfind(good.summaryStart, 0), 0u) << summary;
  EXPECT_NE(summary.find(" bytes/s\n"), std::string::npos) << summary;
  EXPECT_EQ(result.err, "");
}

TEST(ImagePushLine, SendsEveryFormatOfOneImageAsTheSameBytes) {
  TempDir dir;
  const GoodExchange good = GoodExchangeOf1000Bytes();
  // Each file must give the very bytes of the raw binary's exchange, so the expected line is built
  // once, outside the loop.
  for (const auto& [name, file] : ImageInEachFormat(good.image)) {
    SCOPED_TRACE(name);
    const std::string path = dir.write(name, file);
    // A new adapter for each format: the transcript only grows and the node's reset state is not
    // cleared, so a second run on the same one would not start from the beginning.
    FakeAdapter adapter;
    adapter.start();
    const ChildResult result = RunTool({adapter.device(), path});
    const FakeAdapter::Transcript line = adapter.finish();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, imagepush::kExitUpdated) << result.err;
    EXPECT_EQ(Hex(line.fromPc), Hex(good.fromPc));
  }
}

TEST(ImagePushLine, StampsAHeaderNotFilledInMemoryAndSaysSo) {
  TempDir dir;
  image_fixtures::AppOptions blank;
  blank.stamped = false;
  const Bytes image = image_fixtures::AppImage(300, blank);
  const std::string path = dir.write("blank.bin", image);
  const auto [result, line] = PushThroughFakeAdapter(path);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, imagepush::kExitUpdated) << result.err;
  EXPECT_NE(result.out.find("CRC header at word 2 not filled in: stamped in memory (length 300"),
            std::string::npos)
      << result.out;
  const Bytes sent = SentImage(line);
  ASSERT_EQ(sent.size(), image.size());
  // The check runs on the bytes taken off the line, not on the file, because the stamping happens
  // only in the tool's memory.
  EXPECT_EQ(image_fixtures::ReferenceCheck(sent), 0) << "the node checks what it got";
  // The comparison starts at byte 24 because the stamped words lie before it: the header begins at
  // word 2 (byte 8) and its CRC, word 5, fills bytes 20 to 23.
  EXPECT_EQ(Bytes(sent.begin() + 24, sent.end()), Bytes(image.begin() + 24, image.end()))
      << "nothing but the length and CRC words changed";
  const std::string file = ReadFile(path);
  EXPECT_EQ(Bytes(file.begin(), file.end()), image) << "the file stays as it was";
}

// An image without a CRC header goes out with a warning on standard error;
// a raw binary of its exact length goes out with its last word padded.
TEST(ImagePushLine, SendsAnImageWithoutAHeaderOrWholeWordsAndWarnsOfWhatTheNodeCannotCheck) {
  struct Case {
    const char* what;
    bool header;
    std::size_t size;
  };
  const Case cases[] = {{"no header", false, 300}, {"no header, 301 bytes", false, 301},
                        {"stamped header, 302 bytes", true, 302}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    image_fixtures::AppOptions options;
    if (!c.header) options.headerWord = std::nullopt;
    Bytes image = image_fixtures::AppImage(300, options);
    // The extra bytes go on after the image is built, so a stamped header still covers the first
    // 300 bytes only. For 302 bytes they are 0x2C and 0x2D, the low bytes of 300 and 301.
    for (std::size_t i = 300; i < c.size; ++i) image.push_back(static_cast<std::uint8_t>(i));
    const std::string path = dir.write("plain.bin", image);
    const auto [result, line] = PushThroughFakeAdapter(path);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, imagepush::kExitUpdated) << result.err;

    Bytes padded = image;
    // Rounds up to whole words: 300 stays 300, while 301 and 302 both become 304, filled with
    // 0xFF.
    padded.resize((image.size() + 3) / 4 * 4, 0xFF);
    EXPECT_EQ(Hex(SentImage(line)), Hex(padded));
    const auto download = std::find_if(line.packets.begin(), line.packets.end(), [](const Bytes& p) {
      return p[SERIAL_PACKET_PAYLOAD_OFFSET] == SERIAL_CMD_DOWNLOAD;
    });
    // Has to stop the test here, as the iterator is dereferenced next.
    ASSERT_NE(download, line.packets.end());
    // The size is the last field of the download packet, high byte first: 304 is 0x0130, so the
    // packet ends in 00 00 01 30. Two zero bytes in front suffice while the sizes here stay below
    // 65536.
    EXPECT_EQ(Hex(Bytes(download->end() - 4, download->end())),
              Hex(Bytes{0, 0, static_cast<std::uint8_t>(padded.size() >> 8),
                        static_cast<std::uint8_t>(padded.size())}))
        << "the download announces the padded size";
    const std::string warning = "imagepush: warning: " + path +
                                ": the image has no CRC header, so the node cannot verify it";
    // Padding alone brings no warning: the 302-byte image with a header must leave standard error
    // empty, and only the missing header is reported.
    if (c.header) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.err.rfind(warning, 0), 0u) << result.err;
      EXPECT_NE(result.out.find("no image CRC header: the node checks only its vector words"),
                std::string::npos)
          << result.out;
    }
  }
}

class ImagePushFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ImagePushFault, EndsAsTheAdapterDictates) {
  const FaultCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write("app.bin", FaultCaseImage());
  // Scripts name packets by their number from 1, so each case needs an adapter that has seen none
  // yet.
  FakeAdapter adapter(c.script, c.node);
  adapter.start();
  // The options go first, since the case lists what stands before PORT and IMAGE.
  std::vector<std::string> args = c.options;
  args.push_back(adapter.device());
  args.push_back(path);
  const ChildResult result = RunTool(args);
  CheckFaultRun(c, result, adapter.finish());
}

INSTANTIATE_TEST_SUITE_P(Adapter, ImagePushFault, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           // The case name becomes part of the test's name, so googletest needs it
                           // unique within the suite and made of letters, digits and underscores.
                           return info.param.name;
                         });

// Runs that end before anything goes on the line. Refused images must not
// get as far as the port, here /dev/null, which would fail with its own code.
class ImagePushRefused : public ::testing::TestWithParam<RefusedCase> {};

std::vector<std::string> ArgsFor(const RefusedCase& c, const TempDir& dir, const std::string& port) {
  // The file is written only when the case names one. Otherwise the path is empty, and an
  // "{image}" in such a case would become an empty argument.
  const std::string image = c.fileName.empty() ? "" : dir.write(c.fileName, c.file);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    // A placeholder is replaced only when it is the whole argument; "{port}" inside a longer one
    // would go to the tool as it stands.
    args.push_back(arg == "{port}" ? port : arg == "{image}" ? image : arg);
  }
  return args;
}

TEST_P(ImagePushRefused, FailsWithItsOwnCodeAndMessage) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  const ChildResult result = RunTool(ArgsFor(c, dir, "/dev/null"));
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
  // The message must open standard error with the program's name, while the case's own text may
  // follow anywhere after it.
  EXPECT_EQ(result.err.rfind("imagepush: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(CommandLineAndImage, ImagePushRefused,
                         ::testing::ValuesIn(RefusedCases()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return info.param.name;
                         });

TEST(ImagePushPort, TellsWhyThePortDoesNotOpen) {
  TempDir dir;
  // The image has to be a good one, because a refused image ends the run before the port is
  // opened.
  const std::string image = dir.write("app.bin", TestImage(64));
  struct Case {
    std::string port;
    std::string message;
  };
  // Three different failures: a device that exists but is no terminal, a path that does not exist,
  // and a Windows-style name, which is mapped to the device numbered one lower (COM200 to
  // ttyS199). The last relies on the test machine having no such device.
  const std::vector<Case> cases{
      {"/dev/null", "cannot open serial port /dev/null: not a terminal device; name the adapter's"},
      {"/nonexistent/ttyUSB0",
       "cannot open serial port /nonexistent/ttyUSB0: No such file or directory; check the port "
       "name and that the adapter is plugged in"},
      {"COM200", "cannot open serial port COM200 (/dev/ttyS199): No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const ChildResult result = RunTool({c.port, image});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, imagepush::kExitPort);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST(ImagePushQuiet, PrintsNothingButErrors) {
  TempDir dir;
  const std::string path = dir.write("app.bin", TestImage(600));
  {
    FakeAdapter adapter;
    adapter.start();
    const ChildResult result = RunTool({"--quiet", adapter.device(), path});
    adapter.finish();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, imagepush::kExitUpdated) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
  FakeAdapter::Node staysInUpdater;
  // Pings are still answered after the reset, so the tool concludes that the image did not start.
  // This shows that the quiet option holds back progress but not the error.
  staysInUpdater.staysInUpdater = true;
  FakeAdapter adapter({}, staysInUpdater);
  adapter.start();
  const ChildResult result = RunTool({"-q", adapter.device(), path});
  adapter.finish();
  EXPECT_EQ(result.exitCode, imagepush::kExitNotStarted);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("the node did not start the image"), std::string::npos) << result.err;
}

// A node slow to restart still answers the first pings after the reset: the
// update succeeds once a ping goes unanswered within the wait.
TEST(ImagePushStart, ANodeSlowToRestartStillCountsAsStarted) {
  TempDir dir;
  const std::string path = dir.write("image.bin", TestImage(600));
  FakeAdapter::Node slow;
  // The fake node answers while its count of earlier pings after the reset is below 3, so the
  // first, second and third are answered and the fourth is not.
  slow.answeredAfterReset = 3;
  FakeAdapter adapter({}, slow);
  adapter.start();
  const ChildResult result = RunTool({adapter.device(), path});
  const FakeAdapter::Transcript line = adapter.finish();
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, imagepush::kExitUpdated) << result.out << result.err;
  std::size_t pingsAfterReset = 0;
  bool reset = false;
  for (const Bytes& packet : line.packets) {
    const std::uint8_t command = packet[SERIAL_PACKET_PAYLOAD_OFFSET];
    // Stays true once the reset packet is seen, which leaves the pings sent before the download
    // out of the count.
    reset = reset || command == SERIAL_CMD_RESET;
    pingsAfterReset += reset && command == SERIAL_CMD_PING;
  }
  EXPECT_EQ(pingsAfterReset, 4u) << "three answered pings, then the one that went unanswered";
}

// --ping: one ping and its status request, nothing else on the line.
TEST(ImagePushPing, AsksWhetherABootLoaderListensAndSendsNothingElse) {
  struct Case {
    std::string name;
    FakeAdapter::Node node;
    int exitCode;
    std::string out;
    std::string err;
  };
  FakeAdapter::Node silent;
  // A threshold a single ping cannot reach, so the adapter acknowledges the packet but its status
  // reply reports that no node answered.
  silent.firstAnswered = 1000000;
  const std::vector<Case> cases{
      {"answered", {}, imagepush::kExitUpdated, "Ping: a boot loader answered\n", ""},
      {"silent", silent, imagepush::kExitNoBootLoader, "Ping: no boot loader answered\n",
       "imagepush: no boot loader answered the ping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdapter adapter({}, c.node);
    adapter.start();
    const ChildResult result = RunTool({"--ping", adapter.device()});
    const FakeAdapter::Transcript line = adapter.finish();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, "Port " + adapter.device() + ": opened at 115200 baud\n" + c.out);
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    // The ping, the status request and the PC's one-byte answer to the status reply. It is the
    // same in both cases, since the node's silence shows only in the status the adapter returns.
    EXPECT_EQ(Hex(line.fromPc), "03 20 20 03 23 23 CC ");
  }
}

// --json: standard output holds one JSON object and nothing else, for a
// finished update and for a failed one alike.
TEST(ImagePushJson, SummarisesTheRunOnStandardOutput) {
  TempDir dir;
  const std::string path = dir.write("app.bin", TestImage(600));
  struct Case {
    std::string name;
    FakeAdapter::Node node;
    int exitCode;
    std::string result;
    std::vector<std::string> steps;
    std::string message;
  };
  FakeAdapter::Node staysInUpdater;
  staysInUpdater.staysInUpdater = true;
  // A step is listed once it has succeeded: when the node stays in its updater the list ends at
  // "reset", and "start" is absent.
  const std::vector<Case> cases{
      {"updated", {}, imagepush::kExitUpdated, "updated",
       {"ping", "download", "data", "reset", "start"}, "the node took the image"},
      {"not started", staysInUpdater, imagepush::kExitNotStarted, "failed",
       {"ping", "download", "data", "reset"}, "update failed: the node did not start the image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdapter adapter({}, c.node);
    adapter.start();
    const ChildResult result = RunTool({"--json", adapter.device(), path});
    adapter.finish();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // The first newline must be the last character, so a progress line before the object or text
    // after it fails here.
    ASSERT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line:\n" << result.out;
    // Declared outside the assertion because the macro puts its statement in a scope of its own.
    nlohmann::json summary;
    ASSERT_NO_THROW(summary = nlohmann::json::parse(result.out)) << result.out;
    EXPECT_EQ(summary["result"], c.result);
    EXPECT_EQ(summary["exit_code"], c.exitCode);
    EXPECT_EQ(summary["link"], "relay");
    EXPECT_EQ(summary["port"], adapter.device());
    EXPECT_EQ(summary["image"]["bytes"], 600);
    EXPECT_EQ(summary["image"]["address"], "0x00001000");
    // Holds for the failed case too: that run fails only after the reset, when the adapter has
    // acknowledged the whole image.
    EXPECT_EQ(summary["bytes_acknowledged"], 600);
    EXPECT_EQ(summary["message"].get<std::string>().rfind(c.message, 0), 0u) << summary["message"];
    std::vector<std::string> steps;
    for (const nlohmann::json& step : summary["steps"]) steps.push_back(step["step"]);
    EXPECT_EQ(steps, c.steps);
    EXPECT_TRUE(summary["seconds"].is_number());
    if (c.exitCode != imagepush::kExitUpdated) {
      EXPECT_NE(result.err.find(c.message), std::string::npos) << "errors still on stderr";
    }
  }
}

// -v tells every packet and answer on standard error; -vv puts the time in
// front. Standard output stays as without.
TEST(ImagePushVerbose, TellsThePacketsAndWithTwoTheirTimes) {
  TempDir dir;
  const std::string path = dir.write("app.bin", TestImage(24));
  std::string plainOut;
  // The run without a flag has to come first, since its output is what the other two are compared
  // with.
  for (const std::string& flag : {std::string(), std::string("-v"), std::string("-vv")}) {
    SCOPED_TRACE(flag);
    FakeAdapter adapter;
    adapter.start();
    std::vector<std::string> args{adapter.device(), path};
    if (!flag.empty()) args.insert(args.begin(), flag);
    const ChildResult result = RunTool(args);
    adapter.finish();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, imagepush::kExitUpdated) << result.err;
    // Cuts off the summary line, whose time and rate differ between runs.
    std::string out = result.out.substr(0, result.out.rfind("Update done:"));
    // Each run has its own pseudo-terminal, whose name may differ, so it is replaced before the
    // outputs are compared.
    out.replace(out.find(adapter.device()), adapter.device().size(), "{port}");
    if (flag.empty()) {
      plainOut = out;
      EXPECT_EQ(result.err, "");
      continue;
    }
    EXPECT_EQ(out, plainOut);
    std::istringstream lines(result.err);
    std::vector<std::string> trace;
    for (std::string text; std::getline(lines, text);) trace.push_back(text);
    ASSERT_GE(trace.size(), 4u) << result.err;
    // Both patterns keep the message in their last group, which is why the loop reads match.size()
    // - 1: group 1 with -vv, and group 2 with -v, where an empty group stands in front. With -vv a
    // line such as "0.001234 -> ping packet: 03 20 20" is reduced to the part from the arrow on.
    const std::regex stamp(flag == "-vv" ? R"(^ *\d+\.\d{6} (.*)$)" : R"(^()(.*)$)");
    std::vector<std::string> bare;
    for (const std::string& text : trace) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(text, match, stamp)) << text;
      bare.push_back(match[match.size() - 1]);
    }
    EXPECT_EQ(bare[0], "-> ping packet: 03 20 20");
    EXPECT_EQ(bare[1], "<- answer to the ping packet: CC");
    EXPECT_EQ(bare[2], "-> status request after the ping: 03 23 23");
    EXPECT_EQ(bare[3], "<- answer to the status request after the ping: CC");
    EXPECT_EQ(bare[4], "<- status reply: 03 40 40");
    // Searched for rather than indexed, as its place depends on how many lines the download and
    // data packets take.
    EXPECT_NE(result.err.find("-> reset packet: 03 25 25\n"), std::string::npos) << result.err;
  }
}

TEST(ImagePushHelp, PrintsTheUsageAndTheVersion) {
  const ChildResult help = RunTool({"--help"});
  ASSERT_TRUE(help.finished);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: imagepush [--select ID [DATA...] | --node CODE]", 0), 0u)
      << help.out;
  // The codes in the help are compared as literal text, not taken from exit_codes.h, so
  // renumbering an exit code means changing these lines as well.
  EXPECT_NE(help.out.find(" 10  no boot loader answered a ping within the wait"),
            std::string::npos);
  EXPECT_NE(help.out.find(" 11  before --select / --node a node already in its boot loader"),
            std::string::npos);
  EXPECT_EQ(help.err, "");
  const ChildResult version = RunTool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("imagepush ") + CANUP_TOOLS_VERSION + "\n");
  // A bad option is reported first and the usage follows on standard error, whereas --help prints
  // the usage on standard output.
  const ChildResult bad = RunTool({"--frobnicate"});
  EXPECT_EQ(bad.exitCode, imagepush::kExitUsage);
  EXPECT_NE(bad.err.find("unknown option --frobnicate\nusage: imagepush"), std::string::npos)
      << bad.err;
}

}  // namespace
}  // namespace imagepush_test
