// rxa's implode encoder (see RxaImplodeEncode.h). Matches of three bytes or more come from hash
// chains over the last dictionary's worth of positions; two-byte matches, which the format allows
// only within 256 bytes, come from a table of the last position of every byte pair. Each position
// takes the longest match there unless the next position has a longer one (one step of lazy
// matching), and a match is only used where its bits cost less than the literals it replaces.
#include "tools/rxa/encode/RxaImplodeEncode.h"

#include "kiln/comp/KCompImplodeTables.h"

namespace {

constexpr KCOMPIMPLODEWORDS<KCOMP_IMPLODE_LITERAL_SYMBOLS> kLiteralWords =
    KCompImplodeWords(KCOMP_IMPLODE_LITERAL_CODE);
constexpr KCOMPIMPLODEWORDS<KCOMP_IMPLODE_LENGTH_SYMBOLS> kLengthWords =
    KCompImplodeWords(KCOMP_IMPLODE_LENGTH_CODE);
constexpr KCOMPIMPLODEWORDS<KCOMP_IMPLODE_DISTANCE_SYMBOLS> kDistanceWords =
    KCompImplodeWords(KCOMP_IMPLODE_DISTANCE_CODE);

constexpr uint32_t kHashBits = 15;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// How many chain links a search follows: enough for text to find its long repeats, few enough
// that a run of one byte value does not make every position walk the whole dictionary.
constexpr uint32_t kChainDepth = 48;
// A match this long is taken without looking further down the chain or one position on.
constexpr uint32_t kGoodEnough = 128;
// Distance limit of a two-byte match: 64 distance symbols of 2 low bits each.
constexpr uint32_t kShortReach = 64u << KCOMP_IMPLODE_SHORT_DISTANCE_BITS;

class BITOUTPUT {
 public:
  explicit BITOUTPUT(std::vector<uint8_t> *out) : out_(out) {}

  // Writes the low count (at most 32) bits of value, bit 0 first.
  void Bits(uint32_t value, uint32_t count) {
    held_ |= static_cast<uint64_t>(value & (count == 32 ? 0xFFFFFFFFu : (1u << count) - 1))
             << used_;
    used_ += count;
    while (used_ >= 8) {
      out_->push_back(static_cast<uint8_t>(held_));
      held_ >>= 8;
      used_ -= 8;
    }
  }

  // Pads the last byte with zero bits.
  void Finish() {
    if (used_) out_->push_back(static_cast<uint8_t>(held_));
    held_ = 0;
    used_ = 0;
  }

 private:
  std::vector<uint8_t> *out_;
  uint64_t held_ = 0;
  uint32_t used_ = 0;
};

// The length symbol of every length value 2 to 519.
struct LENGTHSYMBOLS {
  uint8_t symbol[KCOMP_IMPLODE_END_LENGTH + 1];
  LENGTHSYMBOLS() : symbol() {
    for (uint32_t s = 0; s < KCOMP_IMPLODE_LENGTH_SYMBOLS; ++s) {
      uint32_t base = KCOMP_IMPLODE_LENGTH_BASE[s];
      for (uint32_t e = 0; e < (1u << KCOMP_IMPLODE_LENGTH_EXTRA[s]); ++e) {
        symbol[base + e] = static_cast<uint8_t>(s);
      }
    }
  }
};

class ENCODER {
 public:
  ENCODER(const uint8_t *data, uint32_t size, bool coded, uint32_t dictionaryCode,
          std::vector<uint8_t> *out)
      : data_(data),
        size_(size),
        coded_(coded),
        dictionaryBits_(dictionaryCode),
        reach_(KCompImplodeDictionarySize(dictionaryCode)),
        bits_(out),
        head_(1u << kHashBits, kNone),
        chain_(reach_, kNone),
        pairs_(1u << 16, kNone) {}

  void Run() {
    uint32_t p = 0;
    uint32_t inserted = 0;  // positions below this are in the hash tables
    while (p < size_) {
      while (inserted < p) Insert(inserted++);
      uint32_t length = 0, distance = 0;
      Find(p, &length, &distance);
      if (length >= 3 && length < kGoodEnough && p + 1 < size_) {
        Insert(inserted++);
        uint32_t nextLength = 0, nextDistance = 0;
        Find(p + 1, &nextLength, &nextDistance);
        if (nextLength > length) {
          Literal(data_[p]);
          ++p;
          continue;
        }
      }
      if (length && MatchCost(length, distance) < LiteralsCost(p, length)) {
        Match(length, distance);
        p += length;
      } else {
        Literal(data_[p]);
        ++p;
      }
    }
    // The end code: the largest length, which needs no distance.
    Length(KCOMP_IMPLODE_END_LENGTH);
    bits_.Finish();
  }

 private:
  uint32_t Hash(uint32_t p) const {
    uint32_t v = data_[p] | (data_[p + 1] << 8) | (data_[p + 2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  void Insert(uint32_t p) {
    if (p + 1 < size_) pairs_[data_[p] | (data_[p + 1] << 8)] = p;
    if (p + 2 < size_) {
      uint32_t h = Hash(p);
      chain_[p & (reach_ - 1)] = head_[h];
      head_[h] = p;
    }
  }

  uint32_t Common(uint32_t a, uint32_t b, uint32_t limit) const {
    uint32_t n = 0;
    while (n < limit && data_[a + n] == data_[b + n]) ++n;
    return n;
  }

  // The longest match at p within reach; *length 0 when there is none worth a try.
  void Find(uint32_t p, uint32_t *length, uint32_t *distance) const {
    *length = 0;
    *distance = 0;
    uint32_t limit = size_ - p;
    if (limit > KCOMP_IMPLODE_MAX_LENGTH) limit = KCOMP_IMPLODE_MAX_LENGTH;
    if (limit < KCOMP_IMPLODE_MIN_LENGTH) return;
    if (limit >= 3) {
      uint32_t candidate = head_[Hash(p)];
      for (uint32_t depth = 0; depth < kChainDepth && candidate != kNone && candidate < p;
           ++depth) {
        if (p - candidate > reach_) break;
        uint32_t n = Common(candidate, p, limit);
        if (n > *length) {
          *length = n;
          *distance = p - candidate;
          if (n >= kGoodEnough || n == limit) break;
        }
        uint32_t next = chain_[candidate & (reach_ - 1)];
        // A slot reused by a newer position ends the chain.
        if (next == kNone || next >= candidate) break;
        candidate = next;
      }
      if (*length >= 3) return;
    }
    *length = 0;
    uint32_t pair = pairs_[data_[p] | (data_[p + 1] << 8)];
    if (pair != kNone && pair < p && p - pair <= kShortReach) {
      *length = KCOMP_IMPLODE_SHORT_LENGTH;
      *distance = p - pair;
    }
  }

  uint32_t LiteralCost(uint8_t value) const {
    return 1 + (coded_ ? KCOMP_IMPLODE_LITERAL_CODE[value] : 8);
  }

  uint32_t LiteralsCost(uint32_t p, uint32_t count) const {
    uint32_t cost = 0;
    for (uint32_t i = 0; i < count; ++i) cost += LiteralCost(data_[p + i]);
    return cost;
  }

  uint32_t DistanceBits(uint32_t length) const {
    return length == KCOMP_IMPLODE_SHORT_LENGTH ? KCOMP_IMPLODE_SHORT_DISTANCE_BITS
                                                : dictionaryBits_;
  }

  uint32_t MatchCost(uint32_t length, uint32_t distance) const {
    uint32_t s = lengthSymbols_.symbol[length];
    uint32_t t = (distance - 1) >> DistanceBits(length);
    return 1 + KCOMP_IMPLODE_LENGTH_CODE[s] + KCOMP_IMPLODE_LENGTH_EXTRA[s] +
           KCOMP_IMPLODE_DISTANCE_CODE[t] + DistanceBits(length);
  }

  void Literal(uint8_t value) {
    bits_.Bits(0, 1);
    if (coded_) {
      bits_.Bits(kLiteralWords.word[value], KCOMP_IMPLODE_LITERAL_CODE[value]);
    } else {
      bits_.Bits(value, 8);
    }
  }

  void Length(uint32_t length) {
    uint32_t s = lengthSymbols_.symbol[length];
    bits_.Bits(1, 1);
    bits_.Bits(kLengthWords.word[s], KCOMP_IMPLODE_LENGTH_CODE[s]);
    bits_.Bits(length - KCOMP_IMPLODE_LENGTH_BASE[s], KCOMP_IMPLODE_LENGTH_EXTRA[s]);
  }

  void Match(uint32_t length, uint32_t distance) {
    Length(length);
    uint32_t low = DistanceBits(length);
    uint32_t t = (distance - 1) >> low;
    bits_.Bits(kDistanceWords.word[t], KCOMP_IMPLODE_DISTANCE_CODE[t]);
    bits_.Bits(distance - 1, low);
  }

  const uint8_t *data_;
  uint32_t size_;
  bool coded_;
  uint32_t dictionaryBits_;
  uint32_t reach_;
  BITOUTPUT bits_;
  LENGTHSYMBOLS lengthSymbols_;
  std::vector<uint32_t> head_;   // newest position of each 3-byte hash
  std::vector<uint32_t> chain_;  // the position before, by position modulo the reach
  std::vector<uint32_t> pairs_;  // newest position of each byte pair
};

}  // namespace

bool RxaEncodeImplode(const uint8_t *data, uint32_t size, uint32_t literalMode,
                      uint32_t dictionaryCode, std::vector<uint8_t> *out) {
  if (!out) return false;
  out->clear();
  if ((!data && size) || literalMode > KCOMP_IMPLODE_LITERALS_CODED ||
      dictionaryCode < KCOMP_IMPLODE_DICTIONARY_MIN ||
      dictionaryCode > KCOMP_IMPLODE_DICTIONARY_MAX) {
    return false;
  }
  out->reserve(KCOMP_IMPLODE_HEADER_SIZE + size + size / 8 + 4);
  out->push_back(static_cast<uint8_t>(literalMode));
  out->push_back(static_cast<uint8_t>(dictionaryCode));
  ENCODER encoder(data, size, literalMode == KCOMP_IMPLODE_LITERALS_CODED, dictionaryCode, out);
  encoder.Run();
  return true;
}
