#include <windows.h>

#include "terminal.h"

namespace imagepush {

// A console has a mode; a file or a pipe has none.
bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace imagepush
