// Device names for "COM<n>" on each operating system; they live with the
// shared serial layer.
#ifndef TARGETPICK_PORT_NAMES_H
#define TARGETPICK_PORT_NAMES_H

#include "serial/port_names.h"

namespace targetpick {

using hostserial::PosixComDevice;
using hostserial::Win32ComDevice;

}  // namespace targetpick

#endif  // TARGETPICK_PORT_NAMES_H
