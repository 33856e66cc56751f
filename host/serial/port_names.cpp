#include "port_names.h"

#include <cstdio>

namespace hostserial {
namespace {

// Room for any int (or int - 1) in decimal, sign included.
constexpr int kNumberChars = 21;

}  // namespace

std::string Win32ComDevice(int port) {
  char path[sizeof("\\\\.\\COM") + kNumberChars];
  std::snprintf(path, sizeof path, "\\\\.\\COM%d", port);
  return path;
}

std::string PosixComDevice(int port) {
  char path[sizeof("/dev/ttyS") + kNumberChars];
  std::snprintf(path, sizeof path, "/dev/ttyS%lld", static_cast<long long>(port) - 1);
  return path;
}

}  // namespace hostserial
