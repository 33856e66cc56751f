// The SocketCAN back end: every socket call of the library sits here.
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>
#include <utility>

#include "link_error.h"
#include "socketcan_channel.h"
#include "protocol/can_update.h"

namespace canlink {
namespace {

static_assert(sizeof(RawFrame) == sizeof(can_frame), "RawFrame must match struct can_frame");
// ToRaw() and FromRaw() use these constants on a can_id that passes to and from the kernel
// unchanged, so a difference would garble identifiers; it stops the build instead.
static_assert(kRawExtendedFlag == CAN_EFF_FLAG && kRawRemoteFlag == CAN_RTR_FLAG &&
                  kRawErrorFlag == CAN_ERR_FLAG && kRawExtendedMask == CAN_EFF_MASK &&
                  kRawStandardMask == CAN_SFF_MASK,
              "flags as in linux/can.h");

using Clock = std::chrono::steady_clock;

// Reads errno, so call it directly after the system call that failed, before another call can
// change it.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool SocketCanAvailable() { return true; }

std::unique_ptr<SocketCanChannel> SocketCanChannel::open(const std::string& interfaceName,
                                                         const std::vector<RawFilter>& alsoReceive) {
  // The name has to fit ifr_name together with its terminating zero, which the memcpy below copies
  // too.
  if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) {
    throw LinkError(ErrorKind::kPort, "\"" + interfaceName + "\" is no CAN interface name");
  }
  // Non-blocking, because send() and receive() keep their own deadlines and count on EAGAIN
  // instead of a call that hangs. SOCK_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, CAN_RAW);
  if (fd < 0 && errno == EAFNOSUPPORT) {
    throw LinkError(ErrorKind::kPort, "cannot use CAN interface " + interfaceName +
                                          ": this kernel offers no SocketCAN (no CAN protocol family)");
  }
  if (fd < 0) {
    throw LinkError(ErrorKind::kPort,
                    SystemError("cannot open a raw CAN socket for " + interfaceName));
  }
  // Owned from here, so every failure below closes it.
  std::unique_ptr<SocketCanChannel> channel(new SocketCanChannel(fd, interfaceName));

  ifreq request{};
  std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size() + 1);
  // Turns the name into the index that bind() needs. An unknown name has to stop here, since index
  // 0 would bind the socket to all CAN interfaces.
  if (::ioctl(fd, SIOCGIFINDEX, &request) != 0) {
    throw LinkError(ErrorKind::kPort, SystemError("no CAN interface " + interfaceName));
  }

  // A frame is received when at least one filter matches, so the caller's filters add to the
  // acknowledgement filter and do not narrow it. They are set before bind(), so the first frames
  // to arrive are already filtered.
  std::vector<can_filter> filters;
  const RawFilter ack = ExactFilter(UPDATE_MSG_ACK, true);
  filters.push_back(can_filter{ack.id, ack.mask});
  for (const RawFilter& filter : alsoReceive) filters.push_back(can_filter{filter.id, filter.mask});
  if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, filters.data(),
                   static_cast<socklen_t>(filters.size() * sizeof(can_filter))) != 0) {
    throw LinkError(ErrorKind::kPort, SystemError("cannot set the receive filters on " + interfaceName));
  }
  // An empty mask asks for no class of error frame; FromRaw() would drop one anyway.
  const can_err_mask_t noErrors = 0;
  ::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &noErrors, sizeof noErrors);

  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = request.ifr_ifindex;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw LinkError(ErrorKind::kPort, SystemError("cannot bind to CAN interface " + interfaceName));
  }
  return channel;
}

// Takes over the descriptor, which the destructor closes.
SocketCanChannel::SocketCanChannel(int socket, std::string name)
    : socket_(socket), name_(std::move(name)) {}

SocketCanChannel::~SocketCanChannel() { ::close(socket_); }

void SocketCanChannel::send(const Frame& frame) {
  const RawFrame raw = ToRaw(frame);
  // Zeroed, so the fields not set below do not carry stray stack bytes into the kernel.
  can_frame out{};
  out.can_id = raw.canId;
  out.can_dlc = raw.length;
  std::memcpy(out.data, raw.data, sizeof out.data);
  const Clock::time_point deadline = Clock::now() + sendTimeout_;
  for (;;) {
    // A raw CAN socket takes a whole frame or none. Success means the frame was accepted for
    // sending, not that a node has received it.
    const ssize_t written = ::write(socket_, &out, sizeof out);
    if (written == static_cast<ssize_t>(sizeof out)) return;
    // Interrupted by a signal before the frame was taken, so repeating cannot send it twice.
    if (written < 0 && errno == EINTR) continue;
    // A full transmit queue: ENOBUFS does not wake poll(), so try again shortly.
    if (written < 0 && (errno == ENOBUFS || errno == EAGAIN) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // Reached only after the deadline, since the branch above retries the same two errors until
    // then. Other errors are thrown at once as kPort.
    if (written < 0 && (errno == ENOBUFS || errno == EAGAIN)) {
      throw LinkError(ErrorKind::kAdapterRefused,
                      "the transmit queue of " + name_ + " stayed full for " +
                          std::to_string(sendTimeout_.count()) + " ms; is the bus running?");
    }
    throw LinkError(ErrorKind::kPort, SystemError("sending " + Describe(frame) + " on " + name_ + " failed"));
  }
}

// Reads before it waits, so a wait of zero still returns a frame already queued, and a poll() that
// times out is followed by one last read.
std::optional<Frame> SocketCanChannel::receive(std::chrono::milliseconds within) {
  const Clock::time_point deadline = Clock::now() + within;
  for (;;) {
    can_frame in{};
    const ssize_t got = ::read(socket_, &in, sizeof in);
    if (got == static_cast<ssize_t>(sizeof in)) {
      RawFrame raw;
      raw.canId = in.can_id;
      raw.length = in.can_dlc;
      std::memcpy(raw.data, in.data, sizeof raw.data);
      if (std::optional<Frame> frame = FromRaw(raw)) return frame;
      // An error frame or a bad length is skipped without waiting, as another frame may already be
      // queued.
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) {
      throw LinkError(ErrorKind::kPort, SystemError("receiving on " + name_ + " failed"));
    }
    // Rounded up, because poll() counts whole milliseconds: 0.3 ms left would otherwise become 0
    // and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{socket_, POLLIN, 0};
    // The result needs no closer look: after readiness, a time-out or a signal, the loop reads
    // again and checks the deadline itself.
    if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      throw LinkError(ErrorKind::kPort, SystemError("waiting on " + name_ + " failed"));
    }
  }
}

}  // namespace canlink
