// Vector table of a datasheet probe without handlers of its own.
#include "app_vectors.h"

APP_VECTOR_TABLE({{3, FaultISR}});
