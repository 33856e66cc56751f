/*
 * Adds up a run of bytes modulo 256; zero length gives 0.
 */
#include "protocol/serial_protocol.h"

uint8_t SerialPacketChecksum(const uint8_t *pui8Data, uint32_t ui32Size) {
  uint32_t ui32Sum = 0;
  for (uint32_t ui32Index = 0; ui32Index < ui32Size; ui32Index++) {
    ui32Sum += pui8Data[ui32Index];
  }
  // For example, 0xFF + 0x02 = 0x101 returns 0x01.
  return (uint8_t)(ui32Sum & 0xFF);
}
