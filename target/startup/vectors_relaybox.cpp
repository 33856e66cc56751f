// Vector table of the relay adapter: UART0 (vector 21) receives packets.
#include "app_vectors.h"

void Uart0IntHandler(void);

APP_VECTOR_TABLE({{21, Uart0IntHandler}});
