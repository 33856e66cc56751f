// A 256-byte first-in, first-out byte queue over storage the caller gives.
//
// One producer and one consumer: puts come from an interrupt handler, gets
// from the main loop. The consumer must keep the producer out of the two
// steps of a get that release a slot (clearing `full` and advancing `tail`);
// see circular_buf_get.
#ifndef TWINPIPE_BYTE_RING_H
#define TWINPIPE_BYTE_RING_H

#include <stdint.h>

struct circular_buf {
  uint8_t *buffer;         // the caller's storage, at least 256 bytes
  volatile uint32_t head;  // slot the next stored byte goes to
  volatile uint32_t tail;  // slot of the oldest unread byte
  volatile unsigned char full;  // 1 while all 256 slots hold unread bytes
};

typedef struct circular_buf circular_buf_t;

// Empties the queue; the storage is not touched.
void circular_buf_init(circular_buf_t *cbuf, uint8_t *buffer);

// 1 when the byte was stored, 0 when the queue is full (nothing changes).
uint8_t circular_buf_put(circular_buf_t *cbuf, uint8_t data);

// 1 when the oldest byte was taken into *data, 0 when the queue is empty
// (*data is left as it was).
uint8_t circular_buf_get(circular_buf_t *cbuf, uint8_t *data);

uint8_t circular_buf_empty(circular_buf_t *cbuf);
uint8_t circular_buf_full(circular_buf_t *cbuf);

#endif  // TWINPIPE_BYTE_RING_H
