// hopper's vector table at 0x1000: it takes no interrupt, so every handler
// is the default one (the list names the NMI slot only because it cannot be
// empty; that slot holds NmiSR in any case).
#include "app_vectors.h"

APP_VECTOR_TABLE({{2, NmiSR}});
