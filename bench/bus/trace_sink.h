// Where a trace writer's bytes go: a file (file_sink.h) or memory.
#ifndef BENCH_BUS_TRACE_SINK_H
#define BENCH_BUS_TRACE_SINK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Receives a trace as consecutive runs of bytes through write(). The memory version appends them
// to one vector, which bytes() exposes by reference and text() copies out as characters.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(const void* bytes, std::size_t length) = 0;
  // Does nothing by default, for sinks that hold nothing back.
  virtual void flush() {}
};

class MemorySink : public ByteSink {
 public:
  void write(const void* bytes, std::size_t length) override {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + length);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace bench

#endif  // BENCH_BUS_TRACE_SINK_H
