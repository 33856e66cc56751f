// targetpick over an ordinary CAN adapter: the PC puts the select frame on
// the bus itself, through an slcan adapter or a SocketCAN interface.
//
//   targetpick --slcan PORT [--bitrate N] <identifier> [<data byte> ...]
//   targetpick --socketcan IFACE <identifier> [<data byte> ...]
#ifndef TARGETPICK_ADAPTER_SELECT_H
#define TARGETPICK_ADAPTER_SELECT_H

namespace targetpick {

class Verbose;

// Whether argv[1] asks for a CAN adapter rather than the relay adapter.
bool NamesCanAdapter(int argc, char** argv);

// The adapter form's usage lines.
void PrintAdapterUsage();

// The whole run of the adapter form after the start line; the exit code.
int RunOverCanAdapter(int argc, char** argv, const Verbose& verbose);

}  // namespace targetpick

#endif  // TARGETPICK_ADAPTER_SELECT_H
