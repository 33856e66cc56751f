/*
 * Reads the demos' arguments from left to right into a DemoOptions, stopping at the first problem
 * or at --help. Either of those prints its text and returns an exit code without options, so a
 * caller decides whether to run by whether options is set. The streams are passed in, so the
 * caller chooses where the text goes.
 */
#include "demo_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>

namespace demos {

namespace {

// A year of virtual time is far beyond any sensible demo run and keeps the
// value clear of the picosecond clock's range.
constexpr double kMaxSeconds = 365.0 * 24 * 3600;

std::optional<double> parseSeconds(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // end must reach the end of the text, which turns down "12x"; "nan" and "inf" parse but fail
  // isfinite, and "1e999" sets errno.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0 ||
      value > kMaxSeconds) {
    return std::nullopt;
  }
  return value;
}

ParsedCommandLine fail(const DemoDescription& demo, std::ostream& err, const std::string& message) {
  err << demo.program << ": " << message << "\n"
      << "Try '" << demo.program << " --help' for the options.\n";
  return {std::nullopt, kDemoExitUsage};
}

}  // namespace

void printUsage(const DemoDescription& demo, std::ostream& out) {
  out << "Usage: " << demo.program << " [--seconds N] [--alone] [--fast]\n"
      << demo.summary << "\n"
      << "The board's serial console (UART0, 115200 baud) is printed here as it runs.\n"
      << "\n"
      << "  --seconds N  stop after N seconds of board time (default: run until interrupted)\n"
      << "  --alone      no other node on the CAN bus (default: " << demo.peer << ")\n"
      << "  --fast       run as fast as the host allows instead of in real time\n"
      << "  --help       show this text\n"
      << "\n"
      << "Exit codes: 0 the run ended, 1 bad command line, 2 the board could not run or stopped.\n";
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, const DemoDescription& demo,
                                   std::ostream& out, std::ostream& err) {
  DemoOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      printUsage(demo, out);
      return {std::nullopt, 0};
    }
    if (arg == "--alone") {
      options.alone = true;
    } else if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--seconds" || arg.rfind("--seconds=", 0) == 0) {
      std::string value;
      if (arg == "--seconds") {
        if (i + 1 == args.size()) {
          return fail(demo, err, "--seconds needs a number of seconds");
        }
        // Stepping i keeps the loop from reading the value as an argument of its own. In
        // "--seconds --fast" the value is "--fast", which parseSeconds turns down.
        value = args[++i];
      } else {
        // "--seconds=" leaves an empty value, which parseSeconds refuses.
        value = arg.substr(std::string("--seconds=").size());
      }
      const auto seconds = parseSeconds(value);
      if (!seconds) {
        return fail(demo, err, "--seconds takes a positive number of seconds, not '" + value + "'");
      }
      // When --seconds is given twice, the last one counts.
      options.seconds = seconds;
    } else if (arg.rfind("-", 0) == 0) {
      return fail(demo, err, "unknown option '" + arg + "'");
    } else {
      return fail(demo, err, "unexpected argument '" + arg + "'");
    }
  }
  return {options, 0};
}

}  // namespace demos
