/*
 * Runs canbench in this process with its log written to memory, and reads times back from the
 * log's lines.
 */
#include "canbench_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "canbench_options.h"
#include "canbench_run.h"

namespace canbench_test {

std::string RunLog(const std::vector<std::string>& args) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  {
    canbench::Run run(canbench::parseOptions(args), out);
    const std::atomic<bool> stop{false};
    EXPECT_EQ(run.run(stop), canbench::kExitDone);
  }
  // Closing flushes the stream and settles text and size; the inner block has already destroyed
  // the Run that was given it.
  std::fclose(out);
  std::string log(text, size);
  std::free(text);
  return log;
}

double TimeOf(const std::string& log, const std::string& what, std::size_t from) {
  const auto at = log.find(what, from);
  if (at == std::string::npos) return -1;
  const auto start = log.rfind('\n', at);
  // stod stops after the leading number.
  return std::stod(log.substr(start == std::string::npos ? 0 : start + 1));
}

}  // namespace canbench_test
