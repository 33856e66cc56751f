// Systems without SocketCAN: the channel exists, and says so when opened.
#include "link_error.h"
#include "socketcan_channel.h"

#include <utility>

namespace canlink {

// Fixed at build time. A program links either this definition or the Linux one, never both.
bool SocketCanAvailable() { return false; }

// Throws for every name and ignores the filters, so no channel object comes into being here.
std::unique_ptr<SocketCanChannel> SocketCanChannel::open(const std::string& interfaceName,
                                                         const std::vector<RawFilter>&) {
  throw LinkError(ErrorKind::kPort, "SocketCAN (interface " + interfaceName +
                                        ") is not available on this system; use an slcan adapter");
}

SocketCanChannel::SocketCanChannel(int socket, std::string name, std::vector<RawFilter> filters)
    : socket_(socket), name_(std::move(name)), filters_(std::move(filters)) {}

// Never built: open() refuses first.
SocketCanChannel::~SocketCanChannel() { static_cast<void>(socket_); }

// The header declares this override and the class's virtual table refers to it, so it needs a body
// even without an object to call it on.
void SocketCanChannel::send(const Frame&) {
  throw LinkError(ErrorKind::kPort, "SocketCAN is not available on this system");
}

std::optional<Frame> SocketCanChannel::receive(std::chrono::milliseconds) {
  throw LinkError(ErrorKind::kPort, "SocketCAN is not available on this system");
}

Departure SocketCanChannel::awaitDeparture(std::chrono::milliseconds) {
  throw LinkError(ErrorKind::kPort, "SocketCAN is not available on this system");
}

}  // namespace canlink
