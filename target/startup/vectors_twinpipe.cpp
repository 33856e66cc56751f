// Vector table of the CAN-UART bridge: UART0 (vector 21) and CAN0
// (vector 55) feed its two queues.
#include "app_vectors.h"

void UART0IntHandler(void);
void CAN0IntHandler(void);

APP_VECTOR_TABLE({{21, UART0IntHandler}, {55, CAN0IntHandler}});
