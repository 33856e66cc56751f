// Device names for "COM<n>" on each operating system.
#ifndef HOSTSERIAL_PORT_NAMES_H
#define HOSTSERIAL_PORT_NAMES_H

#include <string>

namespace hostserial {

// "\\.\COM<n>", the name that reaches every COM port on Windows.
std::string Win32ComDevice(int port);

// "/dev/ttyS<n-1>": COM1 is the first serial port, ttyS0, on Unix-like systems.
std::string PosixComDevice(int port);

}  // namespace hostserial

#endif  // HOSTSERIAL_PORT_NAMES_H
