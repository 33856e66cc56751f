#include "verbose.h"

#include <cstdio>
#include <cstring>

#include "canlink/link_error.h"

namespace targetpick {
namespace {

// The level a verbosity option adds, or 0 when the argument is none.
int VerboseOptionLevel(const char* argument) {
  if (std::strcmp(argument, "--verbose") == 0) return 1;
  if (argument[0] != '-' || argument[1] != 'v') return 0;
  int level = 0;
  for (const char* p = argument + 1; *p != '\0'; ++p) {
    if (*p != 'v') return 0;
    ++level;
  }
  return level;
}

constexpr int kMaxLevel = 2;

}  // namespace

VerboseArguments TakeVerboseOptions(int argc, char** argv) {
  VerboseArguments result;
  for (int i = 0; i < argc; ++i) {
    const int level = i == 0 ? 0 : VerboseOptionLevel(argv[i]);
    if (level == 0) {
      result.argv.push_back(argv[i]);
    } else {
      result.level += level;
    }
  }
  if (result.level > kMaxLevel) result.level = kMaxLevel;
  return result;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%s%02X", i == 0 ? "" : " ", static_cast<unsigned>(bytes[i]));
    text += cell;
  }
  return text;
}

Verbose::Verbose(int level) : level_(level), start_(std::chrono::steady_clock::now()) {}

void Verbose::packet(const std::string& text) const {
  if (packets()) line(text);
}

void Verbose::step(const std::string& text) const {
  if (!steps()) return;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              start_)
                        .count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%9.3f ms  ", ms);
  line(stamp + text);
}

void Verbose::line(const std::string& text) const {
  // The tool's own texts go first, so the two streams interleave in order.
  std::fflush(stdout);
  std::fprintf(stderr, "targetpick: %s\n", text.c_str());
}

TracingChannel::TracingChannel(canlink::FrameChannel& inner, const Verbose& verbose)
    : inner_(inner), verbose_(verbose) {}

void TracingChannel::send(const canlink::Frame& frame) {
  verbose_.step("send  " + canlink::Describe(frame));
  try {
    inner_.send(frame);
  } catch (const canlink::LinkError& error) {
    verbose_.step(std::string("not taken: ") + error.what());
    throw;
  }
  verbose_.step("taken " + canlink::Describe(frame));
}

std::optional<canlink::Frame> TracingChannel::receive(std::chrono::milliseconds within) {
  std::optional<canlink::Frame> frame = inner_.receive(within);
  if (frame) verbose_.step("heard " + canlink::Describe(*frame));
  return frame;
}

canlink::Departure TracingChannel::awaitDeparture(std::chrono::milliseconds within) {
  return inner_.awaitDeparture(within);
}

}  // namespace targetpick
