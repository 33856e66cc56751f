// Vector table of the timer probe: TIMER0A (vector 35).
#include "app_vectors.h"

void Timer0AIntHandler(void);

APP_VECTOR_TABLE({{35, Timer0AIntHandler}});
