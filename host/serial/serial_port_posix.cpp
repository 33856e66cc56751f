// POSIX back end: a terminal device in raw mode. The terminal layer has no
// time-outs of the Windows kind, so reads and writes wait with poll() for
// the same budgets.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "port_names.h"
#include "serial_port.h"

namespace hostserial {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the events until the deadline; false when it has passed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return (entry.revents & events) != 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

OpenError OpenErrorFor(int reason) {
  OpenError error;
  error.reason = std::strerror(reason);
  switch (reason) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      error.kind = OpenError::Kind::kMissing;
      error.hint = "check the port name and that the adapter is plugged in";
      break;
    case EACCES:
    case EPERM:
      error.kind = OpenError::Kind::kDenied;
      error.hint =
          "add yourself to the group that owns the device (ls -l shows it, e.g. dialout: "
          "sudo usermod -aG dialout $USER, then log in again), or check who else has it open";
      break;
    case EBUSY:
      error.kind = OpenError::Kind::kBusy;
      error.reason = "the port is in use";
      error.hint = "another program has it open (fuser or lsof on the device tells which)";
      break;
    case ENOTTY:
      error.kind = OpenError::Kind::kNotSerial;
      error.reason = "not a terminal device";
      error.hint = "name the adapter's serial device, such as /dev/ttyACM0 or /dev/ttyUSB0";
      break;
    default:
      break;
  }
  return error;
}

Clock::time_point DeadlineAfter(std::chrono::milliseconds span) { return Clock::now() + span; }

std::optional<speed_t> LineSpeed(unsigned baudRate) {
  switch (baudRate) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return std::nullopt;
  }
}

}  // namespace

struct SerialPort::Handle {
  int fd;
  SerialTimeouts timeouts;
};

std::unique_ptr<SerialPort> SerialPort::open(const std::string& device, OpenError* error) {
  // Non-blocking, so a port without carrier does not hold up the open.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = OpenErrorFor(errno);
    return nullptr;
  }
  // Only a terminal is a serial port; and only one program may hold it, as
  // with the exclusive open on Windows.
  if (!::isatty(fd)) {
    ::close(fd);
    if (error != nullptr) *error = OpenErrorFor(ENOTTY);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int reason = errno;
    ::close(fd);
    if (error != nullptr) *error = OpenErrorFor(reason == EWOULDBLOCK ? EBUSY : reason);
    return nullptr;
  }
  ::ioctl(fd, TIOCEXCL);
  return std::unique_ptr<SerialPort>(
      new SerialPort(std::make_unique<Handle>(Handle{fd, SerialTimeouts{}})));
}

std::string SerialPort::comDevice(int port) { return PosixComDevice(port); }

bool SerialPort::isDevicePath(const char* argument) { return argument[0] == '/'; }

SerialPort::SerialPort(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

SerialPort::~SerialPort() {
  // The exclusive flag outlives this descriptor when others hold the device.
  ::ioctl(handle_->fd, TIOCNXCL);
  ::close(handle_->fd);
}

bool SerialPort::configure(unsigned baudRate, const SerialTimeouts& timeouts) {
  handle_->timeouts = timeouts;
  const std::optional<speed_t> speed = LineSpeed(baudRate);
  termios line{};
  if (!speed || ::tcgetattr(handle_->fd, &line) != 0) return false;
  // Raw bytes both ways: no echo, no line editing, no character translation.
  ::cfmakeraw(&line);
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  // CLOCAL: like the Windows driver, the link does not depend on carrier.
  line.c_cflag |= CS8 | CREAD | CLOCAL;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  ::cfsetispeed(&line, *speed);
  ::cfsetospeed(&line, *speed);
  return ::tcsetattr(handle_->fd, TCSANOW, &line) == 0;
}

void SerialPort::discardInput() { ::tcflush(handle_->fd, TCIFLUSH); }

bool SerialPort::write(const std::uint8_t* data, std::size_t size) {
  const SerialTimeouts& timeouts = handle_->timeouts;
  const auto deadline = DeadlineAfter(std::chrono::milliseconds(
      static_cast<unsigned long long>(timeouts.writeTotalMultiplier) * size +
      timeouts.writeTotalConstant));
  while (size > 0) {
    const ssize_t written = ::write(handle_->fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      if (!WaitFor(handle_->fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::optional<std::uint8_t> SerialPort::readByte() {
  const SerialTimeouts& timeouts = handle_->timeouts;
  std::uint8_t byte = 0;
  const std::size_t got = read(
      &byte, 1,
      std::chrono::milliseconds(timeouts.readTotalMultiplier * 1 + timeouts.readTotalConstant));
  if (got != 1) return std::nullopt;
  return byte;
}

std::size_t SerialPort::read(std::uint8_t* data, std::size_t count,
                             std::chrono::milliseconds total) {
  const auto deadline = DeadlineAfter(total);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(handle_->fd, data + done, count - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // End of file, a hang-up or an error: nothing more will come.
    if (got == 0 || errno != EAGAIN) break;
    if (!WaitFor(handle_->fd, POLLIN, deadline)) break;
  }
  return done;
}

}  // namespace hostserial
