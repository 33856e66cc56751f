// The host-compiled firmware programs canbench runs with --host.
#ifndef CANBENCH_HOST_PROGRAMS_H
#define CANBENCH_HOST_PROGRAMS_H

#include <memory>
#include <string>

#include "host_fleet_board.h"

namespace canbench {

// A board named `name` running `program` (one of hostProgramNames()), not
// yet powered on. The node takes hopper's image from the arm images in
// `imageFolder`. Throws std::invalid_argument for an unknown program.
std::unique_ptr<bench::HostFleetBoard> makeHostBoard(const std::string& name, const std::string& program,
                                                     const std::string& imageFolder);

}  // namespace canbench

#endif  // CANBENCH_HOST_PROGRAMS_H
