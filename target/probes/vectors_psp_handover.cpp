// The probe takes no interrupt: every handler is the default one (the list
// names the NMI slot only because it cannot be empty).
#include "startup/app_vectors.h"

APP_VECTOR_TABLE({{2, NmiSR}});
