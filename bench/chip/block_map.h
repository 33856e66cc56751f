// The blocks of the TM4C123's memory map by address, modelled or not, so
// that an access the bench cannot serve names the block it meant.
#ifndef BENCH_CHIP_BLOCK_MAP_H
#define BENCH_CHIP_BLOCK_MAP_H

#include <cstdint>

namespace bench {

// The block at an address ("ADC0 (analog-to-digital converter)"), or null
// where the chip has nothing.
const char* blockAt(std::uint32_t address);

}  // namespace bench

#endif  // BENCH_CHIP_BLOCK_MAP_H
