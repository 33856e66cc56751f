// The boot loader's modules and what they offer one another:
//   gate_reset     start-up, self-relocation to SRAM, hand-over entries
//   gate_verify    the check of the application's vector words
//   gate_imagesum  CRC-32 and the check of an image's CRC header
//   gate_runcrc    that check kept up while an image arrives
//   gate_writer    the updater's flash erases and programs, queued
//   gate_updater   the CAN updater behind ConfigureCAN/UpdaterCAN/AppUpdaterCAN
#ifndef FLASHGATE_H
#define FLASHGATE_H

#include <stdbool.h>
#include <stdint.h>

// The application's image starts here with its vector table.
#define APP_START_ADDRESS 0x00001000

// Number of words in Vectors: 16 exceptions and peripheral interrupt 0.
#define GATE_VECTOR_WORDS 17

// Image CRC header markers.
#define IMAGE_MARKER_FIRST 0xFF01FF02
#define IMAGE_MARKER_SECOND 0xFF03FF04
// CheckImageCRC32's result for an image without a header.
#define IMAGE_CHECK_NO_HEADER 1

extern "C" {

// gate_reset
extern const uint32_t Vectors[GATE_VECTOR_WORDS];
[[noreturn]] void ResetISR(void);
[[noreturn]] void _c_int00(void);
[[noreturn]] void EnterBootLoader(void);
[[noreturn]] void StartApplication(void);
[[noreturn]] void CallApplication(void);
[[noreturn]] void UpdateHandler(void);
[[noreturn]] void NmiSR(void);
[[noreturn]] void FaultISR(void);
[[noreturn]] void IntDefaultHandler(void);
void Delay(uint32_t ui32Count);

// gate_verify: 0 to start the application at 0x1000, 1 for the updater.
uint32_t CheckForceUpdate(void);
// The same tests on a stack pointer and reset vector held elsewhere.
uint32_t CheckVectorWords(uint32_t ui32StackPointer, uint32_t ui32ResetVector);

// gate_imagesum
void InitCRC32Table(void);
uint32_t CalculateCRC32(uint8_t *pui8Data, uint32_t ui32Length, uint32_t ui32CRC);
uint32_t CheckImageCRC32(uint32_t *pui32Image);
// CheckImageCRC32 for an image of ui32Size bytes whose first ui32HeadWords
// words are held at pui32Head instead of at pui32Image, as the updater
// holds the vector words back. Nothing past the image's end is read, and its
// header's length may not exceed ui32Size. gate_runcrc gives the same result
// while the image arrives.
uint32_t CheckHeldImageCRC32(const uint32_t *pui32Head, uint32_t ui32HeadWords,
                             const uint32_t *pui32Image, uint32_t ui32Size);

// gate_runcrc: the result of CheckImageCRC32 (0 to 4) for an image of
// ui32Size bytes (a multiple of 4) that arrives word by word. Start it,
// feed it every word in order, and ask for the result after the last;
// InitCRC32Table must have run. Each word costs at most one CRC step of
// four bytes, so the result is ready at once.
void ImageCheckStart(uint32_t ui32Size);
void ImageCheckWord(uint32_t ui32Word);
uint32_t ImageCheckResult(void);

// gate_writer: page erases and word programs for the application area, run
// in the order queued while the caller goes on. Queueing waits only while
// the queue is full; anything below APP_START_ADDRESS or misaligned is
// refused and counts as a fault. WriterService starts the next operation
// once the controller is free and must be called often. WriterFinish waits
// until everything queued is done, reports whether all of it succeeded since
// the last WriterFinish and starts the count afresh.
bool WriterErase(uint32_t ui32Page);
bool WriterProgram(uint32_t ui32Address, uint32_t ui32Word);
void WriterService(void);
bool WriterFinish(void);
bool WriterFault(void);

// gate_updater
void ConfigureCAN(void);
[[noreturn]] void UpdaterCAN(void);
[[noreturn]] void AppUpdaterCAN(void);

}  // extern "C"

#endif  // FLASHGATE_H
