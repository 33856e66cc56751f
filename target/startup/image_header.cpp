// The image CRC header of an application at 0x1000, right after its vector
// table: the two markers, then the image length and the CRC-32 of the image
// without the CRC word, which the build stamps after the link (left erased
// here, as a header that is not filled in).
#include <stdint.h>

extern "C" __attribute__((section(".image_header"), used))
const uint32_t g_pui32ImageHeader[4] = {0xFF01FF02, 0xFF03FF04, 0xFFFFFFFF, 0xFFFFFFFF};
