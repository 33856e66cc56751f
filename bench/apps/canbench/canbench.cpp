// canbench: boards of arm images on one simulated CAN bus, for people and
// for PC tools on the boards' serial ports.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "canbench_options.h"
#include "canbench_run.h"
#include "hostio/path_lock.h"

namespace {

// Set by the signal handler and polled by the run loop, so an interrupted run still leaves through
// its ordinary end, with consoles and traces flushed and the summary printed.
std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
  canbench::Options options;
  try {
    options = canbench::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "canbench: %s\n\n%s", e.what(), canbench::kUsage);
    return canbench::kExitUsage;
  }
  if (options.help) {
    std::fputs(canbench::kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("canbench %s\n", CANUP_TOOLS_VERSION);
    return 0;
  }
  try {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // With SIGPIPE ignored, writing to a pipe whose reader has gone returns an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    canbench::Run run(options, stdout);
    return run.run(g_stop);
  } catch (const bench::PathInUse& e) {
    // Caught ahead of std::exception, so a path another bench owns ends with exit code 4 and not
    // the general 2.
    std::fprintf(stderr, "canbench: %s\n", e.what());
    return canbench::kExitPathInUse;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "canbench: %s\n", e.what());
    return canbench::kExitFailed;
  }
}
