// Vector table of pulsar: CAN0 (vector 55) goes to its CANIntHandler.
#include "app_vectors.h"

void CANIntHandler(void);

APP_VECTOR_TABLE({{55, CANIntHandler}});
