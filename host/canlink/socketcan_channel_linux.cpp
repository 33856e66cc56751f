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
  if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) {
    throw LinkError(ErrorKind::kPort, "\"" + interfaceName + "\" is no CAN interface name");
  }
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
  std::unique_ptr<SocketCanChannel> channel(new SocketCanChannel(fd, interfaceName, {}));

  ifreq request{};
  std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size() + 1);
  if (::ioctl(fd, SIOCGIFINDEX, &request) != 0) {
    throw LinkError(ErrorKind::kPort, SystemError("no CAN interface " + interfaceName));
  }

  // The kernel's filters would hold back the confirmations of our own
  // frames too, so the socket takes everything and receive() filters.
  std::vector<RawFilter> filters{ExactFilter(UPDATE_MSG_ACK, true)};
  filters.insert(filters.end(), alsoReceive.begin(), alsoReceive.end());
  channel->filters_ = std::move(filters);
  const int ownFrames = 1;
  if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &ownFrames, sizeof ownFrames) != 0) {
    throw LinkError(ErrorKind::kPort,
                    SystemError("cannot ask " + interfaceName + " to confirm sent frames"));
  }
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

SocketCanChannel::SocketCanChannel(int socket, std::string name, std::vector<RawFilter> filters)
    : socket_(socket), name_(std::move(name)), filters_(std::move(filters)) {}

SocketCanChannel::~SocketCanChannel() { ::close(socket_); }

void SocketCanChannel::send(const Frame& frame) {
  const RawFrame raw = ToRaw(frame);
  can_frame out{};
  out.can_id = raw.canId;
  out.can_dlc = raw.length;
  std::memcpy(out.data, raw.data, sizeof out.data);
  const Clock::time_point deadline = Clock::now() + sendTimeout_;
  for (;;) {
    const ssize_t written = ::write(socket_, &out, sizeof out);
    if (written == static_cast<ssize_t>(sizeof out)) {
      ++unconfirmed_;
      return;
    }
    if (written < 0 && errno == EINTR) continue;
    // A full transmit queue: ENOBUFS does not wake poll(), so try again shortly.
    if (written < 0 && (errno == ENOBUFS || errno == EAGAIN) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (written < 0 && (errno == ENOBUFS || errno == EAGAIN)) {
      throw LinkError(ErrorKind::kAdapterRefused,
                      "the transmit queue of " + name_ + " stayed full for " +
                          std::to_string(sendTimeout_.count()) + " ms; is the bus running?");
    }
    throw LinkError(ErrorKind::kPort, SystemError("sending " + Describe(frame) + " on " + name_ + " failed"));
  }
}

std::optional<Frame> SocketCanChannel::receive(std::chrono::milliseconds within) {
  const Clock::time_point deadline = Clock::now() + within;
  while (heard_.empty()) {
    if (!readOne(deadline)) return std::nullopt;
  }
  Frame frame = heard_.front();
  heard_.pop_front();
  return frame;
}

Departure SocketCanChannel::awaitDeparture(std::chrono::milliseconds within) {
  const Clock::time_point deadline = Clock::now() + within;
  while (unconfirmed_ > 0) {
    if (!readOne(deadline)) return Departure::kPending;
  }
  return Departure::kLeft;
}

bool SocketCanChannel::readOne(Clock::time_point deadline) {
  for (;;) {
    can_frame in{};
    iovec part{&in, sizeof in};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(socket_, &message, 0);
    if (got == static_cast<ssize_t>(sizeof in)) {
      // Our own frame back from the interface: it has been sent.
      if ((message.msg_flags & MSG_CONFIRM) != 0) {
        if (unconfirmed_ > 0) --unconfirmed_;
        return true;
      }
      RawFrame raw;
      raw.canId = in.can_id;
      raw.length = in.can_dlc;
      std::memcpy(raw.data, in.data, sizeof raw.data);
      const std::optional<Frame> frame = FromRaw(raw);
      if (!frame) continue;
      bool wanted = false;
      for (const RawFilter& filter : filters_) wanted = wanted || Passes(filter, raw.canId);
      if (!wanted) continue;
      heard_.push_back(*frame);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) {
      throw LinkError(ErrorKind::kPort, SystemError("receiving on " + name_ + " failed"));
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{socket_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      throw LinkError(ErrorKind::kPort, SystemError("waiting on " + name_ + " failed"));
    }
  }
}

}  // namespace canlink
