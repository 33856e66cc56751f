// Vector table of the wide timer probe: WTIMER0A (vector 110).
#include "app_vectors.h"

void WTimer0AIntHandler(void);

APP_VECTOR_TABLE({{110, WTimer0AIntHandler}});
