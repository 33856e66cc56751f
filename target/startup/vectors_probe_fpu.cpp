// Vector table of the floating-point context probe: PendSV (14).
#include "app_vectors.h"

extern "C" void PendSvHandler(void);

APP_VECTOR_TABLE({{14, PendSvHandler}});
