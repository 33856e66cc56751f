// Win32 back end: the COM port through the Windows serial driver, which
// applies the time-outs itself.
#include <windows.h>

#include <string>
#include <utility>

#include "port_names.h"
#include "serial_port.h"

namespace hostserial {
namespace {

// Sets all five fields from the link's own terms. configure() and read() both build the driver's
// structure here, so a changed mapping affects both.
COMMTIMEOUTS DriverTimeouts(const SerialTimeouts& timeouts) {
  COMMTIMEOUTS driver{};
  driver.ReadIntervalTimeout = timeouts.readInterval;
  driver.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
  driver.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
  driver.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
  driver.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
  return driver;
}

// The system's text for an error code, without its trailing line end.
std::string SystemMessage(DWORD code) {
  // A text that does not fit makes FormatMessageA return 0, which leads to the numbered fallback
  // below.
  char text[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     0, text, sizeof text, nullptr);
  std::string message(text, length);
  // The full stop goes too, because describe() may append "; " and a hint: "Access is denied.\r\n"
  // becomes "Access is denied".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error " + std::to_string(code);
  return message;
}

// Codes outside the cases keep kind kOther and an empty hint, so describe() then gives the reason
// alone.
OpenError OpenErrorFor(DWORD code) {
  OpenError error;
  error.reason = SystemMessage(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      error.kind = OpenError::Kind::kMissing;
      error.hint = "check the port name (Device Manager lists the COM ports) and that the "
                   "adapter is plugged in";
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      // A COM port opens for one program at a time: denied means taken.
      error.kind = OpenError::Kind::kBusy;
      error.hint = "another program has the port open (a terminal program, or another run "
                   "of this tool); close it";
      break;
    default:
      break;
  }
  return error;
}

}  // namespace

struct SerialPort::Handle {
  HANDLE port;
  SerialTimeouts timeouts;
};

std::unique_ptr<SerialPort> SerialPort::open(const std::string& device, OpenError* error) {
  HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    // Read straight after the failed call, since a later system call may overwrite the code.
    const DWORD reason = GetLastError();
    if (error != nullptr) *error = OpenErrorFor(reason);
    return nullptr;
  }
  // The stored time-outs are zero until configure() fills them. read() hands them to the driver
  // when it ends, and zero totals mean no limit there, so configure() comes first.
  return std::unique_ptr<SerialPort>(
      new SerialPort(std::make_unique<Handle>(Handle{port, SerialTimeouts{}})));
}

std::string SerialPort::comDevice(int port) { return Win32ComDevice(port); }

// No Windows port name can be a path of its own.
bool SerialPort::isDevicePath(const char*) { return false; }

SerialPort::SerialPort(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

SerialPort::~SerialPort() { CloseHandle(handle_->port); }

bool SerialPort::configure(unsigned baudRate, const SerialTimeouts& timeouts) {
  // Kept because read() later restores the driver's time-outs from this copy.
  handle_->timeouts = timeouts;
  COMMTIMEOUTS driver = DriverTimeouts(timeouts);
  // The result is held back instead of returned, so the line settings are still tried when the
  // time-outs are refused.
  const bool timed = SetCommTimeouts(handle_->port, &driver) != 0;

  DCB line{};
  line.DCBlength = sizeof(DCB);
  const bool read = GetCommState(handle_->port, &line) != 0;
  // Only these four fields change; flow control and the rest go back as GetCommState() filled
  // them.
  line.BaudRate = baudRate;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  const bool set = SetCommState(handle_->port, &line) != 0;
  return timed && read && set;
}

void SerialPort::discardInput() { PurgeComm(handle_->port, PURGE_RXCLEAR); }

bool SerialPort::write(const std::uint8_t* data, std::size_t size) {
  DWORD written = 0;
  const BOOL done = WriteFile(handle_->port, data, static_cast<DWORD>(size), &written, nullptr);
  // A write that times out can still report success with fewer bytes, so the count is compared as
  // well. With a multiplier of 10 and a constant of 100, 8 bytes get 180 ms.
  return done != 0 && written == size;
}

std::optional<std::uint8_t> SerialPort::readByte() {
  std::uint8_t byte = 0;
  DWORD read = 0;
  ReadFile(handle_->port, &byte, 1, &read, nullptr);
  // A time-out is a successful ReadFile() with no bytes, so the count decides, not the return
  // value.
  if (read != 1) return std::nullopt;
  return byte;
}

// Lends the driver a budget for this call, then puts the configured time-outs back for readByte()
// and write().
std::size_t SerialPort::read(std::uint8_t* data, std::size_t count,
                             std::chrono::milliseconds total) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + total;
  std::size_t done = 0;
  // The driver waits for the whole count or a total time-out, with no limit
  // between bytes, for this read only.
  COMMTIMEOUTS driver = DriverTimeouts(handle_->timeouts);
  driver.ReadIntervalTimeout = 0;
  driver.ReadTotalTimeoutMultiplier = 0;
  while (done < count) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Zero must not reach the driver: with a zero multiplier it would mean waiting without limit.
    // Rounding up turns 0.4 ms left into 1 ms, not 0.
    if (left.count() <= 0) break;
    driver.ReadTotalTimeoutConstant = static_cast<DWORD>(left.count());
    if (!SetCommTimeouts(handle_->port, &driver)) break;
    DWORD got = 0;
    const BOOL ok =
        ReadFile(handle_->port, data + done, static_cast<DWORD>(count - done), &got, nullptr);
    // Added before the result is checked, so bytes that came with a failed read still count.
    done += got;
    if (!ok) break;
  }
  // Each way out of the loop leads here; otherwise readByte() would run with the last leftover
  // budget.
  COMMTIMEOUTS configured = DriverTimeouts(handle_->timeouts);
  SetCommTimeouts(handle_->port, &configured);
  return done;
}

}  // namespace hostserial
