#include "flash_prefetch.h"

namespace bench {

void FlashPrefetch::switchWaits(bool on) {
  if (on) older_ = newer_ = kNone;
  waits_ = on;
}

void FlashPrefetch::reset() {
  waits_ = false;
  older_ = newer_ = kNone;
}

}  // namespace bench
