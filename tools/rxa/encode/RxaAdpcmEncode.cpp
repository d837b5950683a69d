// rxa's ADPCM encoder (see RxaAdpcmEncode.h). It keeps, for each channel, the step index and last
// sample that the decoder will hold when it reaches each code byte, and mirrors the decoder's
// arithmetic and clamps with the library's own tables, so that its reconstruction and the
// decoder's output agree byte for byte.
#include "tools/rxa/encode/RxaAdpcmEncode.h"

#include <stdlib.h>

#include "kiln/comp/KCompAdpcmTables.h"

namespace {

// What the decoder holds for one channel.
struct CHANNEL {
  int32_t index = KCOMP_ADPCM_INITIAL_INDEX;
  int32_t last = 0;
};

// One code byte and what the decoder makes of it.
struct CHOICE {
  uint8_t code = KCOMP_ADPCM_REPEAT;
  int32_t sample = 0;
  int32_t index = 0;
  int32_t error = 0;
};

// An index byte costs a byte of stream and yields no sample, so a run of them is worth its bytes
// only when each one removes about this much error (in 16-bit sample units, 1/500 of full
// scale) from the sample that follows. A lower price spends bytes on smooth signals for little
// gain; a higher one leaves a jump from silence slow to follow.
constexpr int32_t kIndexBytePrice = 64;

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : (value > high ? high : value);
}

int32_t Delta(int32_t step, uint32_t shift, uint32_t code) {
  int32_t delta = step >> shift;
  for (uint32_t bit = 0; bit < 6; ++bit) {
    if (code & (1u << bit)) delta += step >> bit;
  }
  return delta;
}

// Keeps code in *best when the decoder, from state, makes a sample of it nearer target than
// best's. Ties keep what was there.
void Consider(CHOICE *best, const CHANNEL &state, int32_t target, uint32_t shift, uint32_t code) {
  const int32_t delta = Delta(KCOMP_ADPCM_STEP[state.index], shift, code);
  int32_t sample = (code & KCOMP_ADPCM_SIGN) ? state.last - delta : state.last + delta;
  sample = Clamp(sample, -32768, 32767);
  const int32_t error = abs(target - sample);
  if (error < best->error) {
    best->code = static_cast<uint8_t>(code);
    best->sample = sample;
    best->index = Clamp(state.index + KCOMP_ADPCM_ADJUST[code & 0x1F], 0, KCOMP_ADPCM_MAX_INDEX);
    best->error = error;
  }
}

// Magnitude bit b weighs step >> b, and every weight is at least the sum of all lighter ones. So
// the magnitudes, ordered by their bits read from bit 0 down, have ever larger (or equal) sums:
// taking each bit from the heaviest down that still fits gives the largest sum within room, and
// the next magnitude in that order the smallest sum above it. The nearest sample is one of the
// two. Returns the first; *above is the second, or a value above the magnitude bits when none is
// larger.
uint32_t Bracket(int32_t step, int32_t room, uint32_t *above) {
  uint32_t below = 0;
  for (uint32_t bit = 0; bit < 6; ++bit) {
    const int32_t weight = step >> bit;
    if (weight <= room) {
      below |= 1u << bit;
      room -= weight;
    }
  }
  // The next in the order: the lightest clear bit set, every lighter one cleared.
  *above = KCOMP_ADPCM_MAGNITUDE + 1;
  for (int32_t bit = 5; bit >= 0; --bit) {
    if (!(below & (1u << bit))) {
      *above = (below & ((1u << bit) - 1)) | (1u << bit);
      break;
    }
  }
  return below;
}

// The nearest sample the decoder can reach from state with one byte that yields a sample: the
// repeat byte, or the data bytes on either side of target for each sign. Ties go to the earlier
// of them in that order.
CHOICE Best(const CHANNEL &state, int32_t target, uint32_t shift) {
  CHOICE best;
  best.code = KCOMP_ADPCM_REPEAT;
  best.sample = state.last;
  best.index = state.index > 0 ? state.index - 1 : 0;
  best.error = abs(target - state.last);
  const int32_t step = KCOMP_ADPCM_STEP[state.index];
  const int32_t base = step >> shift;
  for (uint32_t sign : {0u, static_cast<uint32_t>(KCOMP_ADPCM_SIGN)}) {
    // What the magnitude bits must add to the base delta to land on target.
    const int32_t room = (sign ? state.last - target : target - state.last) - base;
    uint32_t above = 0;
    const uint32_t below = Bracket(step, room, &above);
    Consider(&best, state, target, shift, sign | below);
    if (above <= KCOMP_ADPCM_MAGNITUDE) Consider(&best, state, target, shift, sign | above);
  }
  return best;
}

// Writes the bytes for one sample of one channel: a run of raising or lowering index bytes when
// the step it reaches brings the sample enough nearer to pay for them, then the byte that yields
// the sample. Returns the sample the decoder will produce.
int32_t EncodeSample(CHANNEL *state, int32_t target, uint32_t shift, std::vector<uint8_t> *out) {
  CHOICE best = Best(*state, target, shift);
  uint8_t control = 0;
  int32_t runLength = 0;
  int32_t bestCost = best.error;
  const uint8_t controls[2] = {KCOMP_ADPCM_RAISE, KCOMP_ADPCM_LOWER};
  for (uint8_t candidate : controls) {
    const int32_t jump =
        candidate == KCOMP_ADPCM_RAISE ? KCOMP_ADPCM_INDEX_JUMP : -KCOMP_ADPCM_INDEX_JUMP;
    CHANNEL trial = *state;
    for (int32_t run = 1; bestCost > 0; ++run) {
      int32_t index = Clamp(trial.index + jump, 0, KCOMP_ADPCM_MAX_INDEX);
      if (index == trial.index) break;  // clamped: more bytes of this kind change nothing
      trial.index = index;
      CHOICE choice = Best(trial, target, shift);
      // Ties go to the shorter run.
      if (choice.error + run * kIndexBytePrice < bestCost) {
        best = choice;
        bestCost = choice.error + run * kIndexBytePrice;
        control = candidate;
        runLength = run;
      }
    }
  }
  for (int32_t i = 0; i < runLength; ++i) out->push_back(control);
  out->push_back(best.code);
  state->index = best.index;
  state->last = best.sample;
  return best.sample;
}

int32_t ReadSample(const uint8_t *p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

void PutSample(std::vector<uint8_t> *out, int32_t sample) {
  out->push_back(static_cast<uint8_t>(sample));
  out->push_back(static_cast<uint8_t>(static_cast<uint32_t>(sample) >> 8));
}

}  // namespace

bool RxaEncodeAdpcm(const uint8_t *data, uint32_t size, uint32_t channels, uint32_t shift,
                    std::vector<uint8_t> *out, std::vector<uint8_t> *reconstruction) {
  if (out) out->clear();
  if (reconstruction) reconstruction->clear();
  if (!out || (!data && size != 0)) return false;
  if (channels < 1 || channels > KCOMP_ADPCM_MAX_CHANNELS) return false;
  if (shift > KCOMP_ADPCM_SHIFT_MASK) return false;
  if (size % (2 * channels) != 0) return false;

  const uint32_t samples = size / 2;
  out->reserve(KCompAdpcmHeaderSize(channels) + samples);
  if (reconstruction) reconstruction->reserve(size);

  // Byte 0 is never examined by the decoder; it is written as zero.
  out->push_back(0);
  out->push_back(static_cast<uint8_t>(shift));
  CHANNEL state[KCOMP_ADPCM_MAX_CHANNELS];
  for (uint32_t ch = 0; ch < channels; ++ch) {
    state[ch].last = samples != 0 ? ReadSample(data + 2 * ch) : 0;
    PutSample(out, state[ch].last);
    if (reconstruction && samples != 0) PutSample(reconstruction, state[ch].last);
  }
  for (uint32_t i = channels; i < samples; ++i) {
    int32_t decoded = EncodeSample(&state[i % channels], ReadSample(data + 2 * i), shift, out);
    if (reconstruction) PutSample(reconstruction, decoded);
  }
  return true;
}
