// The one place the bus layer touches the file system: a byte sink on a
// file, opened for writing (truncated) and closed with the object.
#ifndef BENCH_BUS_FILE_SINK_H
#define BENCH_BUS_FILE_SINK_H

#include <cstdio>
#include <string>

#include "trace_sink.h"

namespace bench {

class FileSink : public ByteSink {
 public:
  // Throws std::runtime_error naming the path when it cannot be opened.
  explicit FileSink(const std::string& path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Throws std::runtime_error naming the path when the write fails.
  void write(const void* bytes, std::size_t length) override;
  void flush() override;

 private:
  std::string path_;
  std::FILE* file_;
};

}  // namespace bench

#endif  // BENCH_BUS_FILE_SINK_H
