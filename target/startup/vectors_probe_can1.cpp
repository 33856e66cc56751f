// Vector table of the CAN1 probe: BusFault (5), CAN1 (vector 56, interrupt 40).
#include "app_vectors.h"

extern "C" void BusFaultHandler(void);
void CAN1IntHandler(void);

APP_VECTOR_TABLE({{5, BusFaultHandler}, {56, CAN1IntHandler}});
