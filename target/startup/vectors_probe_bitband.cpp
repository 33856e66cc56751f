// Vector table of the bit-band probe: only the start-up's own handlers.
#include "app_vectors.h"

APP_VECTOR_TABLE({{3, FaultISR}});
