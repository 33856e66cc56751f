// Which program a board runs, told from where its processor is: the boot
// loader in flash below 0x1000 (or its copy in SRAM), the application from
// 0x1000, named after the files loaded there as long as flash still holds
// them. Sampled between runs, so a visit shorter than that goes unseen.
#ifndef CANBENCH_CODE_WATCH_H
#define CANBENCH_CODE_WATCH_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "isa_fleet_board.h"

namespace canbench {

class CodeWatch {
 public:
  using Log = std::function<void(const std::string& text)>;
  CodeWatch(bench::IsaFleetBoard& board, Log log);

  // An image as loaded at `address`, under `name`.
  void loaded(const std::string& name, std::uint32_t address, std::vector<std::uint8_t> bytes);
  // Looks at the processor; logs "enters NAME" when the program changed and
  // "stops: REASON" when the processor stopped for good.
  void sample();

 private:
  struct Region {
    std::string name;
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
  };
  std::string labelFor(std::uint32_t pc) const;
  bool intact(const Region& r) const;

  bench::IsaFleetBoard& board_;
  Log log_;
  std::vector<Region> regions_;
  std::string current_;
  bool haltSeen_ = false;
};

}  // namespace canbench

#endif  // CANBENCH_CODE_WATCH_H
