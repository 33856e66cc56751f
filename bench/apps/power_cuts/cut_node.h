// One node of the power-cut campaign: flashgate from flash 0, hopper as the
// application it had, and a new image that the campaign sends over CAN the
// way the relay adapter does, until the chosen cut; then power comes back
// and the node is judged by what it starts.
#ifndef POWER_CUTS_CUT_NODE_H
#define POWER_CUTS_CUT_NODE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "chip/flash_ctrl.h"
#include "runner/board.h"
#include "cut_point.h"
#include "runner/node_image.h"

namespace powercuts {

class CutNode {
 public:
  explicit CutNode(std::uint32_t imageSize);
  ~CutNode();
  CutNode(const CutNode&) = delete;
  CutNode& operator=(const CutNode&) = delete;

  // The whole update without a cut; the flash operations it made.
  std::vector<bench::FlashOperation> updateWhole();
  // The update up to the cut, then power off and on. Throws
  // std::runtime_error when the cut point never came.
  Outcome updateAndCut(const CutPoint& cut);
  // Why the board stopped, when the outcome is Other.
  const std::string& detail() const { return detail_; }

 private:
  void enterUpdater();
  bool sendUntil(const bench::CanFrame& frame, const std::function<bool()>& stop);
  // Runs the update; false when `stop` held first.
  bool update(const std::function<bool()>& stop);
  Outcome judge();

  bench::Board board_;
  bench::CanBus bus_;
  bench::AppImage oldImage_;
  bench::AppImage newImage_;
  std::size_t acks_ = 0;
  std::uint8_t lastAnswer_ = 0;
  bool oldStarted_ = false;
  bool newStarted_ = false;
  std::string detail_;
};

}  // namespace powercuts

#endif  // POWER_CUTS_CUT_NODE_H
