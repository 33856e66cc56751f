// The serial link from a PC tool to the relay adapter. One back end per
// operating system (serial_port_win32.cpp, serial_port_posix.cpp) holds
// every call into it; the caller chooses the line speed and the time-outs.
#ifndef HOSTSERIAL_SERIAL_PORT_H
#define HOSTSERIAL_SERIAL_PORT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace hostserial {

// Time-outs of the link in milliseconds, in the terms of the Windows serial
// driver. readByte() gives up after readTotalMultiplier + readTotalConstant
// (and on Windows also when readInterval passes between bytes); a write of n
// bytes gives up after writeTotalMultiplier * n + writeTotalConstant.
struct SerialTimeouts {
  unsigned readInterval = 0;
  unsigned readTotalMultiplier = 0;
  unsigned readTotalConstant = 0;
  unsigned writeTotalMultiplier = 0;
  unsigned writeTotalConstant = 0;
};

// Why a port did not open, for the user: the system's reason and a hint at
// the usual cause.
struct OpenError {
  enum class Kind {
    kMissing,    // no such device
    kDenied,     // no permission
    kBusy,       // another program holds it
    kNotSerial,  // the device is no serial port
    kOther,
  };
  Kind kind = Kind::kOther;
  std::string reason;  // strerror / FormatMessage text
  std::string hint;    // what to check, for this operating system

  // "No such file or directory; check the port name and ..."
  std::string describe() const;
};

class SerialPort {
 public:
  // Opens the device for this process alone; nothing when it does not open,
  // and then, with `error`, why.
  static std::unique_ptr<SerialPort> open(const std::string& device, OpenError* error = nullptr);

  // The device this back end opens for "COM<port>".
  static std::string comDevice(int port);

  // Whether a port argument names the device itself rather than a COM port.
  static bool isDevicePath(const char* argument);

  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Time-outs, then the baud rate, 8 data bits, no parity, one stop bit;
  // every other setting keeps what the port reports. False when the port
  // refused a setting (the time-outs still apply).
  bool configure(unsigned baudRate, const SerialTimeouts& timeouts);

  // Drops whatever has arrived and not been read.
  void discardInput();

  // Writes the bytes in one go, giving up after the write time-out; true
  // when every byte went out.
  bool write(const std::uint8_t* data, std::size_t size);

  // One byte, or nothing when none arrives within the read time-out.
  std::optional<std::uint8_t> readByte();

  // Up to `count` bytes into `data`, waiting at most `total` for all of
  // them; the number that arrived. Ends early when the line goes away.
  std::size_t read(std::uint8_t* data, std::size_t count, std::chrono::milliseconds total);

 private:
  struct Handle;
  explicit SerialPort(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;
};

}  // namespace hostserial

#endif  // HOSTSERIAL_SERIAL_PORT_H
