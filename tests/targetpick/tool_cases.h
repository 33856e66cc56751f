// Runs of the targetpick program against a pseudo-terminal peer, described
// once and checked against each build of the tool (POSIX and Win32).
#ifndef TESTS_TARGETPICK_TOOL_CASES_H
#define TESTS_TARGETPICK_TOOL_CASES_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pty_peer.h"

namespace targetpick_test {

// In arguments and expected output, "{port}" stands for the port argument
// through which the build under test reaches the peer.
struct ToolCase {
  std::string name;
  std::vector<std::string> args;
  std::optional<std::uint8_t> answer;     // sent by the peer on the tool's first byte
  std::optional<std::uint8_t> preloaded;  // waiting in the port before the tool starts
  int exitCode;
  std::string output;                // the whole standard output
  std::vector<std::uint8_t> written;  // every byte on the line; empty: nothing
  std::chrono::milliseconds answerDelay{0};  // from the tool's first byte to the answer
  std::string errorHas = {};                 // in the standard error; empty: not checked
  std::string errorLacks = {};               // not in the standard error; empty: not checked
};

std::ostream& operator<<(std::ostream& out, const ToolCase& toolCase);

// The cases that behave the same on every build.
std::vector<ToolCase> SharedToolCases();

// How one build of the tool is started and reaches a peer.
struct ToolBuild {
  std::string name;
  std::vector<std::string> command;      // the program and any arguments before the tool's
  std::vector<std::string> environment;  // "NAME=value"
  std::function<std::string(const PtyPeer&)> attach;  // the port argument reaching the peer
  bool crlfLineEnds = false;             // the C runtime writes "\n" as "\r\n"
  // Generous bound from the tool's packet to its exit when no answer comes.
  std::chrono::milliseconds noAnswerExitBound;
  // A run still going after this has hung: a tool that never gives up on its
  // read runs into it.
  std::chrono::milliseconds runLimit;
};

// The tool's output with the build's line ends made "\n".
std::string LinesAsWritten(const ToolBuild& build, const std::string& output);

// Runs the case on a fresh peer and checks exit code, output and line.
void CheckToolCase(const ToolBuild& build, const ToolCase& toolCase);

// Expected texts.
std::string StartLine();
std::string UsageLines();
std::string OpenedLine(const std::string& port);

}  // namespace targetpick_test

#endif  // TESTS_TARGETPICK_TOOL_CASES_H
