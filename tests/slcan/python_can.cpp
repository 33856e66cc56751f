/*
 * Finds a usable interpreter by having each candidate really import both modules, so a Python that
 * lacks them is passed over just like one whose start throws std::system_error.
 */
#include "python_can.h"

#include <chrono>
#include <system_error>

#include "child_process.h"

namespace slcan_test {

using test_support::ChildResult;
using test_support::RunChild;

std::optional<std::string> PythonWithCan() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    try {
      const ChildResult r =
          RunChild({candidate, "-c", "import can, serial"}, {}, std::chrono::seconds(60));
      if (r.finished && r.exitCode == 0) return std::string(candidate);
    } catch (const std::system_error&) {
      // Not there: try the next.
    }
  }
  return std::nullopt;
}

}  // namespace slcan_test
