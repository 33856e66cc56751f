// Whether the standard output is a terminal the user watches, where a
// progress bar can redraw itself; one file per operating system.
#ifndef IMAGEPUSH_TERMINAL_H
#define IMAGEPUSH_TERMINAL_H

namespace imagepush {

bool StandardOutputIsTerminal();

}  // namespace imagepush

#endif  // IMAGEPUSH_TERMINAL_H
