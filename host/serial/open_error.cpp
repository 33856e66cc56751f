/*
 * Joins the system's reason and the hint into one line.
 */
#include "serial_port.h"

namespace hostserial {

std::string OpenError::describe() const { return hint.empty() ? reason : reason + "; " + hint; }

}  // namespace hostserial
