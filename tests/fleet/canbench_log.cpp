#include "canbench_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "canbench_options.h"
#include "canbench_run.h"

namespace fleettest {

std::string canbenchLog(const std::vector<std::string>& args) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  {
    canbench::Run run(canbench::parseOptions(args), out);
    const std::atomic<bool> stop{false};
    EXPECT_EQ(run.run(stop), canbench::kExitDone);
  }
  std::fclose(out);
  std::string log(text, size);
  std::free(text);
  return log;
}

}  // namespace fleettest
