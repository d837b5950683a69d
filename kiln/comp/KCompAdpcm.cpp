// The ADPCM method decoders: one-channel and two-channel streams of one code byte per 16-bit
// sample, the last steps a multi-method block undoes. Both method decoders run the same core,
// specialised for the channel count so that the one-channel loop carries no channel switching.
// The tables and the stream layout are in KCompAdpcmTables.h; bad data is never an error here,
// it only ends the output early.
#include "kiln/comp/KComp.h"
#include "kiln/comp/KCompAdpcmTables.h"

namespace {

// The magnitude part of every data byte's delta at every index: the sum of the step's fractions
// that the byte's six magnitude bits select, each rounded down on its own. Looking it up costs
// one load where adding the fractions bit by bit costs some thirty instructions a sample. The
// largest sum, 64506 (all six bits of step 32767), still fits 16 bits unsigned.
struct FRACTIONS {
  uint16_t sum[KCOMP_ADPCM_MAX_INDEX + 1][KCOMP_ADPCM_MAGNITUDE + 1];
};

constexpr FRACTIONS MakeFractions() {
  FRACTIONS table{};
  for (int32_t index = 0; index <= KCOMP_ADPCM_MAX_INDEX; ++index) {
    for (uint32_t bits = 0; bits <= KCOMP_ADPCM_MAGNITUDE; ++bits) {
      int32_t sum = 0;
      for (uint32_t bit = 0; bit < 6; ++bit) {
        if (bits & (1u << bit)) sum += KCOMP_ADPCM_STEP[index] >> bit;
      }
      table.sum[index][bits] = static_cast<uint16_t>(sum);
    }
  }
  return table;
}

constexpr FRACTIONS kFractions = MakeFractions();

// The index after a data byte, by the index before it and the byte's low five bits, with the
// clamp already applied: one load in place of an add and two compares on the chain that carries
// the index from each byte to the next, which is what bounds the loop's speed.
struct NEXTINDEX {
  uint8_t index[KCOMP_ADPCM_MAX_INDEX + 1][32];
};

constexpr NEXTINDEX MakeNextIndex() {
  NEXTINDEX table{};
  for (int32_t index = 0; index <= KCOMP_ADPCM_MAX_INDEX; ++index) {
    for (uint32_t low = 0; low < 32; ++low) {
      int32_t next = index + KCOMP_ADPCM_ADJUST[low];
      if (next < 0) next = 0;
      if (next > KCOMP_ADPCM_MAX_INDEX) next = KCOMP_ADPCM_MAX_INDEX;
      table.index[index][low] = static_cast<uint8_t>(next);
    }
  }
  return table;
}

constexpr NEXTINDEX kNextIndex = MakeNextIndex();

inline int32_t ClampIndex(int32_t index) {
  return index < 0 ? 0 : (index > KCOMP_ADPCM_MAX_INDEX ? KCOMP_ADPCM_MAX_INDEX : index);
}

inline int32_t ClampSample(int32_t sample) {
  return sample < -32768 ? -32768 : (sample > 32767 ? 32767 : sample);
}

inline void Swap(int32_t *a, int32_t *b) {
  int32_t t = *a;
  *a = *b;
  *b = t;
}

inline void PutSample(uint8_t *out, int32_t sample) {
  out[0] = static_cast<uint8_t>(sample);
  out[1] = static_cast<uint8_t>(static_cast<uint32_t>(sample) >> 8);
}

// kChannels is 1 or 2. The caller has checked the pointers and that the header is there.
template <uint32_t kChannels>
uint32_t Decode(uint8_t *dst, uint32_t capacity, const uint8_t *src, uint32_t srcSize) {
  // Room is counted in whole samples, so an odd last byte of the destination is never touched.
  uint8_t *out = dst;
  uint8_t *const end = dst + (capacity & ~1u);
  const uint32_t shift = src[KCOMP_ADPCM_SHIFT_OFFSET] & KCOMP_ADPCM_SHIFT_MASK;

  // The state of the channel whose turn it is, and of the other one. Switching channels swaps
  // the two, which the processor does by renaming, so the loop keeps everything in registers.
  int32_t index = KCOMP_ADPCM_INITIAL_INDEX, otherIndex = KCOMP_ADPCM_INITIAL_INDEX;
  int32_t last = 0, otherLast = 0;
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    const uint8_t *p = src + KCOMP_ADPCM_SAMPLES_OFFSET + 2 * ch;
    otherLast = last;
    last = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    if (out == end) return static_cast<uint32_t>(out - dst);
    PutSample(out, last);
    out += 2;
  }

  // The channel switches before each byte; the last channel's state is the current one now, so
  // the first code byte is channel 0's.
  const uint8_t *in = src + KCompAdpcmHeaderSize(kChannels);
  const uint8_t *const inEnd = src + srcSize;
  for (; in < inEnd; ++in) {
    const uint32_t b = *in;
    if (kChannels == 2) {
      Swap(&index, &otherIndex);
      Swap(&last, &otherLast);
    }
    if (b < KCOMP_ADPCM_REPEAT) {
      // The sign picks between two sums rather than a branch: it is a coin toss in real audio.
      const int32_t delta =
          (KCOMP_ADPCM_STEP[index] >> shift) + kFractions.sum[index][b & KCOMP_ADPCM_MAGNITUDE];
      last = ClampSample((b & KCOMP_ADPCM_SIGN) ? last - delta : last + delta);
      if (out == end) break;
      PutSample(out, last);
      out += 2;
      index = kNextIndex.index[index][b & 0x1F];
    } else if (b == KCOMP_ADPCM_REPEAT) {
      if (index > 0) --index;
      if (out == end) break;
      PutSample(out, last);
      out += 2;
    } else if (b == KCOMP_ADPCM_RAISE || b == KCOMP_ADPCM_LOWER) {
      index = ClampIndex(index + (b == KCOMP_ADPCM_RAISE ? KCOMP_ADPCM_INDEX_JUMP
                                                         : -KCOMP_ADPCM_INDEX_JUMP));
      // An index byte produces no sample, so the byte after it belongs to the same channel.
      if (kChannels == 2) {
        Swap(&index, &otherIndex);
        Swap(&last, &otherLast);
      }
    }
    // Bytes from 0x83 up are skipped, but they have used up the channel's turn.
  }
  return static_cast<uint32_t>(out - dst);
}

}  // namespace

uint32_t KCompAdpcmDecode(void *dst, uint32_t capacity, const void *src, uint32_t srcSize,
                          uint32_t channels) {
  if (!dst || !src) return 0;
  if (channels != 1 && channels != 2) return 0;
  // Without every channel's initial sample there is nothing to start from.
  if (srcSize < KCompAdpcmHeaderSize(channels)) return 0;
  uint8_t *out = static_cast<uint8_t *>(dst);
  const uint8_t *in = static_cast<const uint8_t *>(src);
  return channels == 1 ? Decode<1>(out, capacity, in, srcSize)
                       : Decode<2>(out, capacity, in, srcSize);
}

int KCompExpandAdpcmMono(void *dst, uint32_t *size, const void *src, uint32_t srcSize) {
  if (!size) return 0;
  *size = KCompAdpcmDecode(dst, *size, src, srcSize, 1);
  return 1;
}

int KCompExpandAdpcmStereo(void *dst, uint32_t *size, const void *src, uint32_t srcSize) {
  if (!size) return 0;
  *size = KCompAdpcmDecode(dst, *size, src, srcSize, 2);
  return 1;
}
