// The node select code tag, right after the image CRC header: two markers and
// the code word (low byte the code, upper 24 bits 0). The node compares the
// first data byte of a select frame with it; a tool may change it in the
// image and restamp the CRC.
#include <stdint.h>

#ifndef IMAGE_SELECT_CODE
#error "IMAGE_SELECT_CODE (0-255) must be defined"
#endif
static_assert(IMAGE_SELECT_CODE >= 0 && IMAGE_SELECT_CODE <= 255, "a select code is one byte");

extern "C" __attribute__((section(".image_tag"), used))
const uint32_t g_pui32SelectCodeTag[3] = {0xFF05FF06, 0xFF07FF08, IMAGE_SELECT_CODE};
