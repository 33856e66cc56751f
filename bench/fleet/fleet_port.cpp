/*
 * Passes calls both ways between a board's controller and the bus while the board may have run
 * past the bus's time. A change reported then is held in pending_ until deliverChange() hands it
 * over; until the bus reaches its time, the state queries answer from the copy kept by sync() and
 * no frame is offered. Once the controller has detached, the port answers as a silent node.
 */
#include "fleet_port.h"

#include <stdexcept>

namespace bench {

FleetPort::FleetPort(FleetBoard& board, CanNode& controller, CanBus& bus, const Phase& phase)
    : board_(board), bus_(bus), phase_(phase), inner_(&controller) {
  // Checked before binding: the destructor does not run for a port whose constructor threw, so the
  // controller's tie to its other medium stays as it was.
  if (inner_->medium() != nullptr) {
    throw std::logic_error("a CAN controller of board '" + board.name() + "' is already on a bus");
  }
  bind(*inner_, this);
  sync();
}

// A controller that detached first has left inner_ null, so it is not touched here.
FleetPort::~FleetPort() {
  if (inner_ != nullptr) {
    bind(*inner_, nullptr);
  }
}

void FleetPort::sync() {
  if (inner_ == nullptr) {
    rate_ = 0;
    drives_ = false;
    passive_ = false;
    selfAck_ = false;
    holdsDominant_ = false;
    deviation_ = 0;
    tolerance_ = kUnlimitedTolerance;
    return;
  }
  rate_ = inner_->busBitRate();
  drives_ = inner_->drivesBus();
  passive_ = inner_->errorPassive();
  selfAck_ = inner_->acknowledgesOwnFrames();
  holdsDominant_ = inner_->holdsBusDominant();
  deviation_ = inner_->clockDeviationPpm();
  tolerance_ = inner_->clockTolerancePpm();
}

// Strictly later: with a change noted at 500, the copy answers while the bus stands at 480, the
// live controller once it stands at 500.
bool FleetPort::ahead() const { return pending_ && *pending_ > bus_.timeline().now(); }

void FleetPort::deliverChange() {
  // Cleared before the bus is told, so that a change reported during that call is noted afresh
  // instead of wiped.
  pending_.reset();
  bus_.nodeChanged(*this);
  sync();
}

void FleetPort::nodeChanged(CanNode&) {
  if (phase_.busRunning()) {
    // A reaction to the bus itself, at the bus's time.
    bus_.nodeChanged(*this);
    sync();
    return;
  }
  // The first time stands: changes at 500 and 520 before a delivery leave 500 pending.
  if (!pending_) {
    pending_ = board_.now();
  }
  if (phase_.boardRunning(board_)) {
    board_.yieldSoon();
  }
}

void FleetPort::detach(CanNode& node) {
  if (&node == inner_) {
    // The controller is going away with its board: from now on the port
    // takes no part in traffic.
    bind(node, nullptr);
    inner_ = nullptr;
    sync();
  }
}

std::uint32_t FleetPort::busBitRate() const {
  if (inner_ == nullptr) return 0;
  return ahead() ? rate_ : inner_->busBitRate();
}

bool FleetPort::drivesBus() const {
  if (inner_ == nullptr) return false;
  return ahead() ? drives_ : inner_->drivesBus();
}

bool FleetPort::errorPassive() const {
  if (inner_ == nullptr) return false;
  return ahead() ? passive_ : inner_->errorPassive();
}

bool FleetPort::acknowledgesOwnFrames() const {
  if (inner_ == nullptr) return false;
  return ahead() ? selfAck_ : inner_->acknowledgesOwnFrames();
}

bool FleetPort::holdsBusDominant() const {
  if (inner_ == nullptr) return false;
  return ahead() ? holdsDominant_ : inner_->holdsBusDominant();
}

std::int32_t FleetPort::clockDeviationPpm() const {
  if (inner_ == nullptr) return 0;
  return ahead() ? deviation_ : inner_->clockDeviationPpm();
}

std::uint32_t FleetPort::clockTolerancePpm() const {
  if (inner_ == nullptr) return kUnlimitedTolerance;
  return ahead() ? tolerance_ : inner_->clockTolerancePpm();
}

std::optional<CanFrame> FleetPort::frameToSend() {
  // A controller that changed after the bus's time had nothing to send
  // before: had it had a frame, the bus would have taken it already.
  if (inner_ == nullptr || ahead()) {
    return std::nullopt;
  }
  return inner_->frameToSend();
}

bool FleetPort::hasFrameToSend() const { return inner_ != nullptr && !ahead() && inner_->hasFrameToSend(); }

void FleetPort::transmissionStarted() {
  if (inner_ != nullptr) inner_->transmissionStarted();
}

void FleetPort::arbitrationLost() {
  if (inner_ == nullptr) return;
  inner_->arbitrationLost();
  sync();
}

void FleetPort::transmissionEnded(TxResult result) {
  if (inner_ == nullptr) return;
  inner_->transmissionEnded(result);
  // Taken after the controller has dealt with the result, which may have moved its error state.
  sync();
}

void FleetPort::frameReceived(const CanFrame& frame) {
  if (inner_ == nullptr) return;
  inner_->frameReceived(frame);
  sync();
}

void FleetPort::receiveError() {
  if (inner_ == nullptr) return;
  inner_->receiveError();
  sync();
}

}  // namespace bench
