// Vector table of the fault probe: HardFault (3), BusFault (5), UsageFault (6).
#include "app_vectors.h"

extern "C" void HardFaultHandler(void);
extern "C" void BusFaultHandler(void);
extern "C" void UsageFaultHandler(void);

APP_VECTOR_TABLE({{3, HardFaultHandler}, {5, BusFaultHandler}, {6, UsageFaultHandler}});
