/*
 * Reports whether standard output is a terminal; an error counts as no.
 */
#include <unistd.h>

#include "terminal.h"

namespace imagepush {

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace imagepush
