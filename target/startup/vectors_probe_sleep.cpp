// Vector table of the sleep probe: TIMER0A (vector 35) and TIMER1A (37).
#include "app_vectors.h"

void Timer0AIntHandler(void);
void Timer1AIntHandler(void);

APP_VECTOR_TABLE({{35, Timer0AIntHandler}, {37, Timer1AIntHandler}});
