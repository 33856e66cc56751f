// Vector table of the system control block probe: PendSV (14), SysTick (15).
#include "app_vectors.h"

void PendSvHandler(void);
void SysTickHandler(void);

APP_VECTOR_TABLE({{14, PendSvHandler}, {15, SysTickHandler}});
