// Vector table of threads: PendSV (14), SysTick (15), TIMER0A (35).
#include "app_vectors.h"

extern "C" void PendSvHandler(void);
void SysTickHandler(void);
void Timer0AIntHandler(void);

APP_VECTOR_TABLE({{14, PendSvHandler}, {15, SysTickHandler}, {35, Timer0AIntHandler}});
