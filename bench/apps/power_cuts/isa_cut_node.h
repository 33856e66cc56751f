// One node of the power-cut campaign on the arm images: flashgate.elf from
// flash 0 and hopper.elf at 0x1000 on an instruction-level board; hopper
// hands over on the select frame, and a real application image goes in over
// CAN the way the relay adapter sends it, until the chosen cut. Then power
// comes back and the node is judged by what it runs and what flash holds.
#ifndef POWER_CUTS_ISA_CUT_NODE_H
#define POWER_CUTS_ISA_CUT_NODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "fleet/board_clocks.h"
#include "chip/flash_ctrl.h"
#include "cut_point.h"
#include "isa/isa_board.h"
#include "isa/update_driver.h"

namespace powercuts {

// The images, read once for every node of a campaign.
struct IsaImages {
  std::string bootLoader;            // flashgate.elf
  std::string oldApplication;        // hopper.elf
  std::vector<std::uint8_t> oldBytes;  // hopper.bin: what flash holds from 0x1000
  std::vector<std::uint8_t> newBytes;  // the image sent
  // The arm build's images; `newImage` is a .bin linked at 0x1000.
  static IsaImages load(const std::string& newImage);
};

// One node's make-up: the images, and how far its oscillators run off.
struct IsaNodeSetup {
  const IsaImages& images;
  bench::ClockDeviation clocks;
};

class IsaCutNode {
 public:
  explicit IsaCutNode(const IsaNodeSetup& setup);
  IsaCutNode(const IsaCutNode&) = delete;
  IsaCutNode& operator=(const IsaCutNode&) = delete;

  // The whole update without a cut; the flash operations it made. Throws
  // std::runtime_error unless the node then runs the whole new image.
  std::vector<bench::FlashOperation> updateWhole();
  // The update up to the cut, then power off and on. Throws
  // std::runtime_error when the cut point never came.
  Outcome updateAndCut(const CutPoint& cut);
  const std::string& detail() const { return detail_; }

 private:
  void enterUpdater();
  Outcome judge();

  const IsaImages& images_;
  bench::IsaBoard board_;
  bench::CanBus bus_;
  bench::UpdateDriver driver_;
  std::string detail_;
};

}  // namespace powercuts

#endif  // POWER_CUTS_ISA_CUT_NODE_H
