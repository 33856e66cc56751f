#include "engine_version.h"

#include <unicorn/unicorn.h>

namespace bench {

bool engineTakesStandIns() {
  unsigned major = 0, minor = 0;
  const unsigned version = uc_version(&major, &minor);
  const unsigned patch = (version >> 8) & 0xFF;
  return major == 2 && minor == 0 && patch <= 1;
}

}  // namespace bench
