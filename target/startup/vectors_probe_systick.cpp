// Vector table of the SysTick probe: SysTick (vector 15).
#include "app_vectors.h"

void SysTickHandler(void);

APP_VECTOR_TABLE({{15, SysTickHandler}});
