// The implode decoder and its two bindings: the multi-method step KCompExpandImplode and the
// archive reader's direct path. Both run the same core over a decoding context (where the output
// goes, how much may come, where the stream lies, how much of it was handed over) and the two
// memory callbacks that serve it. The core keeps up to 64 stream bits in a register, decodes the
// three fixed codes with one table lookup each and writes into a sliding window in the work area,
// which it hands to the write callback whenever it fills. Bad data ends the output early; it
// never moves a read or a write outside the window, the input buffer or the caller's buffers.
#include "kiln/comp/KCompImplode.h"

#include <string.h>

#include "kiln/comp/KComp.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatError.h"

namespace {

static_assert(KCompImplodeComplete(KCOMP_IMPLODE_LITERAL_CODE, KCOMP_IMPLODE_LITERAL_BITS),
              "literal code lengths must make a complete code");
static_assert(KCompImplodeComplete(KCOMP_IMPLODE_LENGTH_CODE, KCOMP_IMPLODE_LENGTH_BITS),
              "length code lengths must make a complete code");
static_assert(KCompImplodeComplete(KCOMP_IMPLODE_DISTANCE_CODE, KCOMP_IMPLODE_DISTANCE_BITS),
              "distance code lengths must make a complete code");
static_assert(KCompImplodeDictionarySize(KCOMP_IMPLODE_DICTIONARY_MAX) <= KCOMP_IMPLODE_HISTORY,
              "the window must keep the farthest distance");
static_assert(KCOMP_IMPLODE_HISTORY <= KCOMP_IMPLODE_FLUSH_AT,
              "the history must fit below the mark");

// A lookup table indexed by the next `Bits` stream bits; entry = (code length << 8) | symbol.
// Every entry is filled because the codes are complete.
template <uint32_t Bits>
struct LOOKUP {
  uint16_t entry[1u << Bits];
};

template <uint32_t N, uint32_t Bits>
constexpr LOOKUP<Bits> MakeLookup(const uint8_t (&lengths)[N]) {
  LOOKUP<Bits> lookup{};
  KCOMPIMPLODEWORDS<N> words = KCompImplodeWords(lengths);
  for (uint32_t s = 0; s < N; ++s) {
    for (uint32_t i = words.word[s]; i < (1u << Bits); i += 1u << lengths[s]) {
      lookup.entry[i] = static_cast<uint16_t>((lengths[s] << 8) | s);
    }
  }
  return lookup;
}

// The length lookup folds in the symbol's base and extra bit count, as it is indexed after the
// flag bit: byte 0 = where the extra bits start (flag and code word), byte 1 = how many there
// are, bits 16 up = the base.
struct LENGTHLOOKUP {
  uint32_t entry[1u << KCOMP_IMPLODE_LENGTH_BITS];
};

constexpr LENGTHLOOKUP MakeLengthLookup() {
  LENGTHLOOKUP lookup{};
  LOOKUP<KCOMP_IMPLODE_LENGTH_BITS> codes =
      MakeLookup<KCOMP_IMPLODE_LENGTH_SYMBOLS, KCOMP_IMPLODE_LENGTH_BITS>(
          KCOMP_IMPLODE_LENGTH_CODE);
  for (uint32_t i = 0; i < (1u << KCOMP_IMPLODE_LENGTH_BITS); ++i) {
    uint32_t s = codes.entry[i] & 0xFF, length = codes.entry[i] >> 8;
    lookup.entry[i] = (1 + length) | (uint32_t{KCOMP_IMPLODE_LENGTH_EXTRA[s]} << 8) |
                      (uint32_t{KCOMP_IMPLODE_LENGTH_BASE[s]} << 16);
  }
  return lookup;
}

constexpr LOOKUP<KCOMP_IMPLODE_LITERAL_BITS> kLiterals =
    MakeLookup<KCOMP_IMPLODE_LITERAL_SYMBOLS, KCOMP_IMPLODE_LITERAL_BITS>(
        KCOMP_IMPLODE_LITERAL_CODE);
constexpr LOOKUP<KCOMP_IMPLODE_DISTANCE_BITS> kDistances =
    MakeLookup<KCOMP_IMPLODE_DISTANCE_SYMBOLS, KCOMP_IMPLODE_DISTANCE_BITS>(
        KCOMP_IMPLODE_DISTANCE_CODE);
constexpr LENGTHLOOKUP kLengths = MakeLengthLookup();

// One item takes at most flag 1 + length word 7 + extra 8 + distance word 8 + distance bits 6.
constexpr uint32_t kItemBits = 30;

enum STATUS {
  STATUS_DONE,          // the end code came
  STATUS_CUT,           // the input ran out first
  STATUS_BAD_HEADER,    // an unknown literal mode or dictionary size
  STATUS_BAD_DISTANCE,  // a copy from before the first byte
};

inline uint64_t Load64(const uint8_t *p) {
  uint64_t value;
  memcpy(&value, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return value;
}

// The bit input: bits holds count valid stream bits from bit 0 up; the bits above count are
// either zero or the stream's next bits, so a decode that runs past count sees zeros or the
// truth, and the caller rejects it by comparing what it used with count.
struct BITS {
  uint64_t bits;
  uint32_t count;
  const uint8_t *next;
  const uint8_t *end;
  bool exhausted;
  uint8_t *buffer;
  KCOMPIMPLODEREAD read;
  void *context;
};

// Tops the register up byte by byte, asking the callback for more whenever the buffer is empty.
// Runs near buffer ends only; the decoding loop loads 8 bytes at once elsewhere.
void RefillSlowly(BITS *in) {
  while (in->count <= 56) {
    if (in->next == in->end) {
      if (in->exhausted) return;
      uint32_t wanted = KCOMP_IMPLODE_INPUT_SIZE;
      uint32_t got = in->read(in->buffer, &wanted, in->context);
      if (got == 0) {
        in->exhausted = true;
        return;
      }
      // A callback that claims more than it was asked for is held to the buffer.
      if (got > KCOMP_IMPLODE_INPUT_SIZE) got = KCOMP_IMPLODE_INPUT_SIZE;
      in->next = in->buffer;
      in->end = in->buffer + got;
    }
    in->bits |= uint64_t{*in->next++} << in->count;
    in->count += 8;
  }
}

inline void Refill(BITS *in) {
  if (in->end - in->next >= 8) {
    // Takes whole bytes until at least 56 bits are held; the bits of the partly taken byte that
    // land above count are the stream's own and come in again, the same, with the next load.
    in->bits |= Load64(in->next) << in->count;
    in->next += (63 - in->count) >> 3;
    in->count |= 56;
  } else {
    RefillSlowly(in);
  }
}

// Hands the window's undelivered bytes to the writer.
inline void Deliver(const uint8_t *window, uint32_t from, uint32_t to, KCOMPIMPLODEWRITE write,
                    void *context) {
  uint32_t size = to - from;
  if (size) write(window + from, &size, context);
}

STATUS Decode(KCOMPIMPLODEWORK *work, KCOMPIMPLODEREAD read, KCOMPIMPLODEWRITE write,
              void *context) {
  BITS in = {0, 0, work->input, work->input, false, work->input, read, context};
  RefillSlowly(&in);
  if (in.count < 16) return STATUS_CUT;
  const uint32_t mode = static_cast<uint32_t>(in.bits & 0xFF);
  const uint32_t dictionaryBits = static_cast<uint32_t>((in.bits >> 8) & 0xFF);
  if (mode > KCOMP_IMPLODE_LITERALS_CODED || dictionaryBits < KCOMP_IMPLODE_DICTIONARY_MIN ||
      dictionaryBits > KCOMP_IMPLODE_DICTIONARY_MAX) {
    return STATUS_BAD_HEADER;
  }
  in.bits >>= 16;
  in.count -= 16;
  const bool coded = mode == KCOMP_IMPLODE_LITERALS_CODED;

  uint8_t *const window = work->window;
  // Until the first move pos is also the number of bytes decoded, which is what the distance
  // check needs; after it the window holds a full history, farther back than any distance.
  uint32_t pos = 0, delivered = 0;
  STATUS status;
  for (;;) {
    if (in.count < kItemBits) Refill(&in);
    const uint64_t bits = in.bits;
    if (!(bits & 1)) {
      uint32_t literal, used;
      if (coded) {
        const uint32_t entry =
            kLiterals.entry[(bits >> 1) & ((1u << KCOMP_IMPLODE_LITERAL_BITS) - 1)];
        literal = entry & 0xFF;
        used = 1 + (entry >> 8);
      } else {
        literal = static_cast<uint32_t>(bits >> 1) & 0xFF;
        used = 9;
      }
      if (used > in.count) {
        status = STATUS_CUT;
        break;
      }
      in.bits >>= used;
      in.count -= used;
      window[pos++] = static_cast<uint8_t>(literal);
    } else {
      const uint32_t entry = kLengths.entry[(bits >> 1) & ((1u << KCOMP_IMPLODE_LENGTH_BITS) - 1)];
      const uint32_t at = entry & 0xFF, extra = (entry >> 8) & 0xFF;
      const uint32_t length =
          (entry >> 16) + (static_cast<uint32_t>(bits >> at) & ((1u << extra) - 1));
      uint32_t used = at + extra;
      if (length == KCOMP_IMPLODE_END_LENGTH) {
        status = used > in.count ? STATUS_CUT : STATUS_DONE;
        break;
      }
      const uint32_t symbol =
          kDistances.entry[(bits >> used) & ((1u << KCOMP_IMPLODE_DISTANCE_BITS) - 1)];
      used += symbol >> 8;
      const uint32_t low =
          length == KCOMP_IMPLODE_SHORT_LENGTH ? KCOMP_IMPLODE_SHORT_DISTANCE_BITS : dictionaryBits;
      const uint32_t distance =
          ((symbol & 0xFF) << low) + (static_cast<uint32_t>(bits >> used) & ((1u << low) - 1)) + 1;
      used += low;
      if (used > in.count) {
        status = STATUS_CUT;
        break;
      }
      in.bits >>= used;
      in.count -= used;
      if (distance > pos) {
        status = STATUS_BAD_DISTANCE;
        break;
      }
      uint8_t *to = window + pos;
      const uint8_t *from = to - distance;
      if (distance >= 8) {
        // Each 8-byte step reads only bytes that lie before the ones it writes, so overlapping
        // copies repeat as they must; the last step may write up to 7 bytes of slack.
        uint8_t *const stop = to + length;
        do {
          memcpy(to, from, 8);
          to += 8;
          from += 8;
        } while (to < stop);
      } else if (distance == 1) {
        memset(to, to[-1], length);
      } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
      }
      pos += length;
    }
    if (pos >= KCOMP_IMPLODE_FLUSH_AT) {
      Deliver(window, delivered, pos, write, context);
      memcpy(window, window + pos - KCOMP_IMPLODE_HISTORY, KCOMP_IMPLODE_HISTORY);
      pos = delivered = KCOMP_IMPLODE_HISTORY;
    }
  }
  Deliver(window, delivered, pos, write, context);
  return status;
}

// The decoding context of one in-memory decoding: both callbacks work on it.
struct IMPLODECONTEXT {
  uint8_t *output;
  uint32_t produced;
  uint32_t capacity;
  const uint8_t *input;
  uint32_t consumed;
  uint32_t inputSize;
};

uint32_t ReadInput(uint8_t *buffer, uint32_t *size, void *context) {
  IMPLODECONTEXT *c = static_cast<IMPLODECONTEXT *>(context);
  uint32_t n = c->inputSize - c->consumed;
  if (*size < n) n = *size;
  memcpy(buffer, c->input + c->consumed, n);
  c->consumed += n;
  return n;
}

// Bytes beyond the capacity are dropped: the stream may say more than the caller has room for.
void WriteOutput(const uint8_t *buffer, uint32_t *size, void *context) {
  IMPLODECONTEXT *c = static_cast<IMPLODECONTEXT *>(context);
  uint32_t n = c->capacity - c->produced;
  if (*size < n) n = *size;
  memcpy(c->output + c->produced, buffer, n);
  c->produced += n;
}

uint32_t DecodeBuffer(KCOMPIMPLODEWORK *work, void *dst, uint32_t capacity, const void *src,
                      uint32_t srcSize) {
  IMPLODECONTEXT context;
  context.output = static_cast<uint8_t *>(dst);
  context.produced = 0;
  context.capacity = capacity;
  context.input = static_cast<const uint8_t *>(src);
  context.consumed = 0;
  context.inputSize = srcSize;
  Decode(work, ReadInput, WriteOutput, &context);
  return context.produced;
}

}  // namespace

KCOMPIMPLODEWORK *KCompImplodeCreateWork(const char *tag, int32_t line) {
  return static_cast<KCOMPIMPLODEWORK *>(KMemAlloc(KCOMP_IMPLODE_WORK_SIZE, tag, line, 0));
}

int KCompImplodeFreeWork(KCOMPIMPLODEWORK *work, const char *tag, int32_t line) {
  if (!work) return 1;
  return KMemFree(work, tag, line, 0);
}

int KCompImplodeDecode(KCOMPIMPLODEWORK *work, KCOMPIMPLODEREAD read, KCOMPIMPLODEWRITE write,
                       void *context) {
  if (!work || !read || !write) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (Decode(work, read, write, context) != STATUS_DONE) {
    KErrSetCode(KILN_ERROR_FILE_CORRUPT);
    return 0;
  }
  return 1;
}

uint32_t KCompImplodeDecodeSector(KCOMPIMPLODEWORK *work, void *dst, uint32_t capacity,
                                  const void *src, uint32_t srcSize) {
  if (!work || !dst || !src) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return DecodeBuffer(work, dst, capacity, src, srcSize);
}

int KCompExpandImplode(void *dst, uint32_t *size, const void *src, uint32_t srcSize) {
  if (!size) return 0;
  uint32_t capacity = *size;
  *size = 0;
  // With no room there is nothing to decode for, and no work area is needed.
  if (!dst || !src || capacity == 0) return 0;
  KCOMPIMPLODEWORK *work = KCompImplodeCreateWork("KComp", __LINE__);
  *size = DecodeBuffer(work, dst, capacity, src, srcSize);
  KCompImplodeFreeWork(work, "KComp", __LINE__);
  return 1;
}
