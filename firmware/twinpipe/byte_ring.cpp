// The bridge's byte queue. The capacity comes from the index arithmetic
// alone: every index advances as (index + 1) & 0xFF.
#include "byte_ring.h"

#define RING_INDEX_MASK 0xFFu

void circular_buf_init(circular_buf_t *cbuf, uint8_t *buffer) {
  cbuf->head = 0;
  cbuf->buffer = buffer;
  cbuf->tail = 0;
  cbuf->full = 0;
}

uint8_t circular_buf_put(circular_buf_t *cbuf, uint8_t data) {
  if (circular_buf_full(cbuf)) {
    return 0;
  }
  // The byte is in place before head moves, so the consumer never sees a
  // slot that is not written yet.
  cbuf->buffer[cbuf->head] = data;
  cbuf->head = (cbuf->head + 1) & RING_INDEX_MASK;
  cbuf->full = (cbuf->head == cbuf->tail) ? 1 : 0;
  return 1;
}

uint8_t circular_buf_get(circular_buf_t *cbuf, uint8_t *data) {
  if (circular_buf_empty(cbuf)) {
    return 0;
  }
  *data = cbuf->buffer[cbuf->tail];
  // A put between these two stores would compare head with the old tail and
  // could leave a queue of 256 bytes marked empty: the caller keeps the
  // producer out of them.
  cbuf->full = 0;
  cbuf->tail = (cbuf->tail + 1) & RING_INDEX_MASK;
  return 1;
}

uint8_t circular_buf_empty(circular_buf_t *cbuf) {
  if (cbuf->full) {
    return 0;
  }
  return (cbuf->head == cbuf->tail) ? 1 : 0;
}

uint8_t circular_buf_full(circular_buf_t *cbuf) { return cbuf->full; }
