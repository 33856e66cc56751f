#include "serial_link.h"

#include "hostio/host_io.h"

namespace bench {

PtyLink::PtyLink(const std::string& linkPath) : port_(std::make_unique<PtyPort>(linkPath)) {}

PtyLink::~PtyLink() = default;

const std::string& PtyLink::slavePath() const { return port_->slavePath(); }

std::vector<std::uint8_t> PtyLink::readAvailable() {
  // Bytes the tool could not take last time go first.
  port_->flush();
  return port_->readAvailable();
}

void PtyLink::write(const std::vector<std::uint8_t>& bytes) { port_->write(bytes); }

std::size_t PtyLink::backlog() const { return port_->backlog(); }

}  // namespace bench
