// The Python that the outside slcan clients run on.
#ifndef TESTS_SLCAN_PYTHON_CAN_H
#define TESTS_SLCAN_PYTHON_CAN_H

#include <optional>
#include <string>

namespace slcan_test {

// A python3 that has python-can and pyserial: the system one first (a user's
// own Python on PATH may lack them).
std::optional<std::string> PythonWithCan();

}  // namespace slcan_test

#endif  // TESTS_SLCAN_PYTHON_CAN_H
