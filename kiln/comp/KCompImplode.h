// The implode decoder: turns an implode stream (two header bytes, then the bit stream ending in
// its end code) back into bytes. The core pulls its input through a read callback and hands its
// output over in pieces through a write callback, working in a caller-owned work area that holds
// the input buffer and the sliding window. Two callers sit on top of it: the multi-method step
// KCompExpandImplode (KComp.h), which makes a work area per call, and the archive reader's
// direct path for imploded sectors, KCompImplodeDecodeSector, which keeps one for the process.
// Damaged or cut streams never make it read or write outside a buffer; they end the output early.
#pragma once
#include <stdint.h>

#include "kiln/comp/KCompImplodeTables.h"

// Read callback: copies up to *size bytes of the stream into buffer and returns how many it
// delivered; 0 means the stream is exhausted and the callback is not asked again.
typedef uint32_t (*KCOMPIMPLODEREAD)(uint8_t *buffer, uint32_t *size, void *context);
// Write callback: takes the *size decoded bytes at buffer; they are only valid during the call.
typedef void (*KCOMPIMPLODEWRITE)(const uint8_t *buffer, uint32_t *size, void *context);

// The farthest a distance can reach back, with the largest dictionary.
constexpr uint32_t KCOMP_IMPLODE_HISTORY = 4096;
// Decoded bytes collect in the window until it holds this many; then all but the last
// KCOMP_IMPLODE_HISTORY go to the write callback and the history moves to the front. A larger
// window means fewer callbacks and history moves per decoded byte.
constexpr uint32_t KCOMP_IMPLODE_FLUSH_AT = 16384;
// One item may start just below the flush mark and add a longest copy, which is made in 8-byte
// steps that may run up to 7 bytes past its end.
constexpr uint32_t KCOMP_IMPLODE_WINDOW_SIZE =
    KCOMP_IMPLODE_FLUSH_AT + KCOMP_IMPLODE_MAX_LENGTH + 8;
// How many bytes the decoder asks the read callback for at a time: a whole stored sector.
constexpr uint32_t KCOMP_IMPLODE_INPUT_SIZE = 4096;

// The decoder's work area. Its contents are the decoder's own and mean nothing between calls;
// callers only provide one (KCompImplodeCreateWork or any block of KCOMP_IMPLODE_WORK_SIZE
// bytes) and must not let two decodings use one at the same time.
struct KCOMPIMPLODEWORK {
  uint8_t window[KCOMP_IMPLODE_WINDOW_SIZE];
  uint8_t input[KCOMP_IMPLODE_INPUT_SIZE];
};
constexpr uint32_t KCOMP_IMPLODE_WORK_SIZE = sizeof(KCOMPIMPLODEWORK);

// Allocates a work area through KMemAlloc with the caller's origin (tag, line); the caller owns
// it and releases it with KCompImplodeFreeWork. Never returns null (running out of memory ends
// the process). Takes a bucket lock of the memory manager.
KCOMPIMPLODEWORK *KCompImplodeCreateWork(const char *tag, int32_t line);

// Frees a work area from KCompImplodeCreateWork, naming the caller's origin. Returns KMemFree's
// result (0 with its code when the block check rejects the address); null does nothing and
// returns 1, so that a shutdown can pass a work area it never needed. Takes a bucket lock.
int KCompImplodeFreeWork(KCOMPIMPLODEWORK *work, const char *tag, int32_t line);

// Decodes one stream with work, pulling it through read and handing every decoded byte to write
// (context goes to both). Returns 1 when the stream ended with its end code. Returns 0 with
// ERROR_INVALID_PARAMETER for a null work, read or write, and 0 with KILN_ERROR_FILE_CORRUPT for
// a bad header, a distance reaching before the first byte, or input that ran out before the end
// code; everything decoded up to that point has been written. Takes no lock.
int KCompImplodeDecode(KCOMPIMPLODEWORK *work, KCOMPIMPLODEREAD read, KCOMPIMPLODEWRITE write,
                       void *context);

// The archive reader's direct path: decodes the srcSize-byte stream at src into dst, keeping at
// most capacity bytes (the rest is dropped), and returns how many bytes it stored there. A
// damaged or cut stream yields what came before the damage, and the last error stays untouched;
// a null work, dst or src yields 0 with ERROR_INVALID_PARAMETER. Takes no lock: the caller
// serialises the use of work.
uint32_t KCompImplodeDecodeSector(KCOMPIMPLODEWORK *work, void *dst, uint32_t capacity,
                                  const void *src, uint32_t srcSize);
