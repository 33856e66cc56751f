// Target form of the register seam: plain volatile accesses.
#ifndef HW_ACCESS_H
#define HW_ACCESS_H

#include <stdint.h>

#define HWREG(x) (*((volatile uint32_t *)(x)))
#define HWREGH(x) (*((volatile uint16_t *)(x)))
#define HWREGB(x) (*((volatile uint8_t *)(x)))

#endif  // HW_ACCESS_H
