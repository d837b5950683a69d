// rxa's ADPCM encoder: turns 16-bit little-endian samples, one channel or two interleaved, into
// the coded stream that the library's ADPCM method decoders restore (the payload of one method
// step, without a block's mask byte). The coding is lossy: for every sample the encoder picks
// the code byte that the decoder, in the state the encoder tracks for it, turns into the sample
// nearest the input, first spending a run of index bytes when the step they reach brings it
// enough nearer. So what the encoder predicts is exactly what the decoder produces, and it hands
// that back for comparison. This is a tool, so it uses the standard library.
#pragma once
#include <stdint.h>

#include <vector>

// A shift that suits ordinary audio: the smallest delta is 1/32 of the step.
constexpr uint32_t RXA_ADPCM_DEFAULT_SHIFT = 5;

// Codes size bytes of samples (channels 1 or 2, interleaved channel 0 first) into *out, with
// shift 0 to 31 (the base delta is the step shifted right by it). Returns false, with both
// outputs empty, for a null out, null data with a size, another channel count or shift, or a
// size that is not whole samples of every channel (an odd byte, or half a pair with two
// channels, could never come back out of the decoder). When reconstruction is not null it gets
// the size bytes that decoding *out into a capacity of size produces; more room brings out no
// more, except for empty input, whose header still carries zero initial samples.
bool RxaEncodeAdpcm(const uint8_t *data, uint32_t size, uint32_t channels, uint32_t shift,
                    std::vector<uint8_t> *out, std::vector<uint8_t> *reconstruction);
