#include "demo_bench.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>

namespace demotest {

DemoBench::DemoBench(const bench::Program& program) : BoardOnBus(kDemoBitRate, kBoardNode) {
  board().start(program);
}

std::string DemoBench::console() {
  const std::vector<std::uint8_t> bytes = uartBytes();
  return std::string(bytes.begin(), bytes.end());
}

// Text after the last '\n' is a line still being sent and is left out: "a\r\nb" gives just "a".
std::vector<std::string> DemoBench::lines() {
  std::vector<std::string> out;
  const std::string text = console();
  std::size_t begin = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', begin)) {
    std::string line = text.substr(begin, nl - begin);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    out.push_back(line);
    begin = nl + 1;
  }
  return out;
}

bool DemoBench::runUntilLines(std::size_t count, bench::Picos limit) {
  // The condition is checked at every register access: count incrementally.
  const std::vector<bench::Uart::LineByte>& sent = uart().transmitted();
  std::size_t scanned = 0;
  std::size_t lineEnds = 0;
  return runUntil(
      [&] {
        for (; scanned < sent.size(); ++scanned) {
          lineEnds += sent[scanned].value == '\n' ? 1 : 0;
        }
        return lineEnds >= count;
      },
      limit);
}

bool DemoBench::runUntilDelivered(std::size_t count, bench::Picos limit) {
  const std::vector<bench::BusRecord>& records = bus().records();
  std::size_t scanned = 0;
  std::size_t delivered = 0;
  return runUntil(
      [&] {
        for (; scanned < records.size(); ++scanned) {
          const bench::BusRecord& r = records[scanned];
          delivered += r.sender == kBoardNode && r.outcome == bench::FrameOutcome::Delivered ? 1 : 0;
        }
        return delivered >= count;
      },
      limit);
}

std::vector<TimedFrame> readCandump(const std::string& path) {
  std::vector<TimedFrame> frames;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return frames;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    unsigned long seconds = 0;
    unsigned long micros = 0;
    char interfaceName[16] = {};
    char body[64] = {};
    // The fraction is read as whole microseconds, so it needs all six digits: ".000500" is 500.
    // The widths 15 and 63 leave room for the terminating null.
    if (std::sscanf(line.c_str(), "(%lu.%6lu) %15s %63s", &seconds, &micros, interfaceName, body) != 4) {
      ADD_FAILURE() << path << ":" << number << ": not a candump line: " << line;
      return frames;
    }
    const std::string text(body);
    const std::size_t hash = text.find('#');
    // The position of '#' equals the number of identifier digits: 3 for a standard frame, 8 for an
    // extended one. A missing '#' gives npos and fails here too.
    if (hash != 3 && hash != 8) {
      ADD_FAILURE() << path << ":" << number << ": identifier of 3 or 8 digits expected: " << line;
      return frames;
    }
    bench::CanFrame frame;
    frame.extended = hash == 8;
    frame.id = static_cast<std::uint32_t>(std::stoul(text.substr(0, hash), nullptr, 16));
    const std::string data = text.substr(hash + 1);
    if (data.size() % 2 != 0 || data.size() > 16) {
      ADD_FAILURE() << path << ":" << number << ": data must be 0 to 8 bytes in hex: " << line;
      return frames;
    }
    frame.dlc = static_cast<std::uint8_t>(data.size() / 2);
    for (std::size_t i = 0; i < frame.dlc; ++i) {
      frame.data[i] = static_cast<std::uint8_t>(std::stoul(data.substr(2 * i, 2), nullptr, 16));
    }
    frames.push_back(TimedFrame{bench::picosFromMicros(seconds * 1'000'000ULL + micros), frame});
  }
  return frames;
}

bench::CanFrame counterFrame(std::uint32_t counter) {
  return bench::CanFrame::standard(
      1, {static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(counter >> 8),
          static_cast<std::uint8_t>(counter >> 16), static_cast<std::uint8_t>(counter >> 24)});
}

std::string format(const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  // Text beyond 255 characters is cut off.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

}  // namespace demotest
