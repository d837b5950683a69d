// The implode decoder: the published example and hand-made streams of every kind of item, the
// code words against the format's own examples, damaged, cut and over-long streams (nothing read
// or written outside a buffer; the sanitizer build runs these too), input pulled in pieces of
// every size, one work area reused, and round trips through rxa's encoder for both literal modes
// and all three dictionary sizes. Streams are copied into heap blocks of exactly their size so
// that a read past the end is caught, and outputs carry guard bytes behind the capacity.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HexBytes.h"
#include "kiln/comp/KComp.h"
#include "kiln/comp/KCompImplode.h"
#include "kiln/comp/KCompImplodeTables.h"
#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "tools/rxa/encode/RxaImplodeEncode.h"

namespace {

typedef std::vector<uint8_t> BYTES;

constexpr uint8_t kGuardByte = 0xA5;
constexpr uint32_t kGuard = 16;

BYTES Text(const std::string &text) { return BYTES(text.begin(), text.end()); }

// The first count bytes of pattern repeated.
std::string Periodic(const std::string &pattern, size_t count) {
  std::string text;
  while (text.size() < count) text += pattern;
  text.resize(count);
  return text;
}

// The source in a heap block of exactly its size (one byte for an empty one).
std::unique_ptr<uint8_t[]> ExactCopy(const BYTES &src) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[src.empty() ? 1 : src.size()]);
  if (!src.empty()) memcpy(copy.get(), src.data(), src.size());
  return copy;
}

struct DECODED {
  BYTES bytes;
  uint32_t size = 0;
  bool guardIntact = true;
};

// Runs decode(dst, capacity, src, srcSize) -> size over a destination with guard bytes behind
// the capacity.
template <typename F>
DECODED Run(const BYTES &src, uint32_t capacity, F decode) {
  std::unique_ptr<uint8_t[]> input = ExactCopy(src);
  BYTES out(capacity + kGuard, kGuardByte);
  DECODED result;
  result.size = decode(out.data(), capacity, input.get(), static_cast<uint32_t>(src.size()));
  for (uint32_t i = capacity; i < capacity + kGuard; ++i) {
    if (out[i] != kGuardByte) result.guardIntact = false;
  }
  result.bytes.assign(out.begin(), out.begin() + std::min(result.size, capacity));
  return result;
}

// Through the multi-method step, which makes its own work area.
DECODED Expand(const BYTES &src, uint32_t capacity) {
  return Run(src, capacity, [](uint8_t *dst, uint32_t cap, const uint8_t *in, uint32_t n) {
    uint32_t size = cap;
    KCompExpandImplode(dst, &size, in, n);
    return size;
  });
}

// Through the archive reader's direct path with the caller's work area.
DECODED Sector(KCOMPIMPLODEWORK *work, const BYTES &src, uint32_t capacity) {
  return Run(src, capacity, [work](uint8_t *dst, uint32_t cap, const uint8_t *in, uint32_t n) {
    return KCompImplodeDecodeSector(work, dst, cap, in, n);
  });
}

// Feeds the stream through the read callback at most piece bytes a call and collects what the
// write callback is offered, watching that the decoder honours the callbacks' rules.
struct FEED {
  const uint8_t *input;
  size_t size;
  size_t offset;
  uint32_t piece;
  bool exhausted;
  bool askedAfterExhausted;
  bool askedForNothing;
  bool emptyWrite;
  BYTES output;
};

uint32_t FeedRead(uint8_t *buffer, uint32_t *size, void *context) {
  FEED *feed = static_cast<FEED *>(context);
  if (feed->exhausted) feed->askedAfterExhausted = true;
  if (*size == 0) feed->askedForNothing = true;
  size_t n = std::min<size_t>({feed->piece, *size, feed->size - feed->offset});
  memcpy(buffer, feed->input + feed->offset, n);
  feed->offset += n;
  if (n == 0) feed->exhausted = true;
  return static_cast<uint32_t>(n);
}

void FeedWrite(const uint8_t *buffer, uint32_t *size, void *context) {
  FEED *feed = static_cast<FEED *>(context);
  if (*size == 0) feed->emptyWrite = true;
  feed->output.insert(feed->output.end(), buffer, buffer + *size);
}

struct FED {
  int result;
  uint32_t error;
  FEED feed;
};

FED DecodeInPieces(const BYTES &src, uint32_t piece) {
  std::unique_ptr<uint8_t[]> input = ExactCopy(src);
  FED fed;
  fed.feed = FEED{input.get(), src.size(), 0, piece, false, false, false, false, BYTES()};
  KCOMPIMPLODEWORK *work = KCompImplodeCreateWork("KCompImplodeTest", __LINE__);
  KErrSetCode(0);
  fed.result = KCompImplodeDecode(work, FeedRead, FeedWrite, &fed.feed);
  fed.error = KErrGetCode();
  KCompImplodeFreeWork(work, "KCompImplodeTest", __LINE__);
  EXPECT_FALSE(fed.feed.askedAfterExhausted);
  EXPECT_FALSE(fed.feed.askedForNothing);
  EXPECT_FALSE(fed.feed.emptyWrite);
  return fed;
}

BYTES Encode(const BYTES &data, uint32_t mode, uint32_t dictionary) {
  BYTES out;
  EXPECT_TRUE(
      RxaEncodeImplode(data.data(), static_cast<uint32_t>(data.size()), mode, dictionary, &out));
  return out;
}

BYTES RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  BYTES bytes(size);
  for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Sentences made of a small vocabulary, as text in an archive tends to be.
BYTES SomeText(size_t size, uint32_t seed) {
  static const char *const words[] = {
      "the",  "stager",  "writes", "a",       "log",     "of",     "every",   "patch",
      "file", "and",     "runs",   "updater", "when",    "script", "queued",  "none",
      "data", "archive", "sector", "Vorgath", "Extract", "Delete", "Execute", "directory"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += words[random() % (sizeof(words) / sizeof(words[0]))];
    uint32_t r = random() % 16;
    text += r == 0 ? ".\r\n" : (r == 1 ? ", " : " ");
  }
  text.resize(size);
  return Text(text);
}

// Text, runs, small little-endian records and noise in turns: what a game's files look like.
BYTES Mixed(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  BYTES bytes;
  while (bytes.size() < size) {
    uint32_t kind = random() % 4, n = 64 + random() % 700;
    if (kind == 0) {
      BYTES text = SomeText(n, random());
      bytes.insert(bytes.end(), text.begin(), text.end());
    } else if (kind == 1) {
      bytes.insert(bytes.end(), n, static_cast<uint8_t>(random()));
    } else if (kind == 2) {
      for (uint32_t i = 0; i < n / 8; ++i) {
        uint32_t value = random() % 300, id = i;
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(id >> (8 * k)));
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(value >> (8 * k)));
      }
    } else {
      BYTES noise = RandomBytes(n / 4, random());
      bytes.insert(bytes.end(), noise.begin(), noise.end());
    }
  }
  bytes.resize(size);
  return bytes;
}

struct VARIANT {
  uint32_t mode;
  uint32_t dictionary;
};
const VARIANT kVariants[] = {{0, 4}, {0, 5}, {0, 6}, {1, 4}, {1, 5}, {1, 6}};

std::string Name(const VARIANT &v) {
  return "mode " + std::to_string(v.mode) + ", dictionary " + std::to_string(v.dictionary);
}

// ---------------------------------------------------------------------------------------------
// Known streams.

struct VECTOR {
  const char *name;
  const char *stream;
  std::string expected;
  bool complete;  // ends with the end code
};

TEST(KCompImplode, KnownStreamsDecodeToTheirBytes) {
  const VECTOR vectors[] = {
      {"published example", "00 04 82 24 25 8f 80 7f", "AIAIAIAIAIAIA", true},
      {"end code only, 1024", "00 04 01 ff", "", true},
      {"end code only, 2048", "00 05 01 ff", "", true},
      {"end code only, 4096", "00 06 01 ff", "", true},
      {"end code only, coded literals", "01 04 01 ff", "", true},
      {"the shortest literal code", "01 06 3e e0 1f", " ", true},
      {"coded literals of every length class", "01 05 60 5a a6 01 92 00 40 c0 3f",
       std::string("Kiln\0\xff", 6), true},
      {"length 2 takes 2 distance bits", "00 06 c2 88 ed fd 21 e0 1f", "abababa", true},
      {"length 2 with the largest dictionary", "01 06 0e 73 6f 3f e0 1f", "ababab", true},
      {"longest copy from distance 1", "01 04 e0 03 fc 87 80 7f", std::string(519, 'x'), true},
      {"lengths at an extra-bits boundary", "00 05 c2 88 19 0b fc 2f 02 00 16 89 41 c0 3f",
       Periodic("abc", 530) + std::string(10, 'b'), true},
      {"distance beyond the output", "00 04 02 08 7c 09 f8 07", "\x01\x02", false},
      {"a copy before any byte", "00 04 33 04 fc 03", "", false},
      {"a copy one past the start", "00 04 de ac ed 06 fc 03", "ok", false},
      {"literal mode 2", "02 04 01 ff", "", false},
      {"dictionary code 3", "00 03 01 ff", "", false},
      {"dictionary code 7", "00 07 01 ff", "", false},
      {"header only", "00 04", "", false},
      {"one byte", "00", "", false},
      {"nothing", "", "", false},
      {"no end code", "00 04 82 24 25 8f", "AIAIAIAIAIAIA", false},
  };
  for (const VECTOR &v : vectors) {
    SCOPED_TRACE(v.name);
    BYTES stream = Hex(v.stream);
    uint32_t capacity = static_cast<uint32_t>(v.expected.size()) + 64;
    DECODED decoded = Expand(stream, capacity);
    EXPECT_EQ(std::string(decoded.bytes.begin(), decoded.bytes.end()), v.expected);
    EXPECT_TRUE(decoded.guardIntact);

    FED fed = DecodeInPieces(stream, 1);
    EXPECT_EQ(std::string(fed.feed.output.begin(), fed.feed.output.end()), v.expected);
    EXPECT_EQ(fed.result, v.complete ? 1 : 0);
    EXPECT_EQ(fed.error, v.complete ? 0u : KILN_ERROR_FILE_CORRUPT);
  }
}

TEST(KCompImplode, CodeWordsFollowTheFormatsOrder) {
  // The format's examples: length symbol 0 is read as the bits 1 1, symbol 1 (inverted 010) as
  // 1 0 1; the space, the only literal of length 4, has the inverted code 0000.
  constexpr KCOMPIMPLODEWORDS<KCOMP_IMPLODE_LENGTH_SYMBOLS> lengths =
      KCompImplodeWords(KCOMP_IMPLODE_LENGTH_CODE);
  constexpr KCOMPIMPLODEWORDS<KCOMP_IMPLODE_LITERAL_SYMBOLS> literals =
      KCompImplodeWords(KCOMP_IMPLODE_LITERAL_CODE);
  EXPECT_EQ(lengths.word[0], 0x3);
  EXPECT_EQ(lengths.word[1], 0x5);
  EXPECT_EQ(lengths.word[15], 0x00);  // the last word of a complete code inverts to all ones
  EXPECT_EQ(literals.word[' '], 0xF);

  // No word may begin another one, or the decoder's lookups would be ambiguous.
  auto prefixFree = [](const uint16_t *words, const uint8_t *bits, uint32_t n) {
    for (uint32_t a = 0; a < n; ++a) {
      for (uint32_t b = 0; b < n; ++b) {
        if (a == b || bits[a] > bits[b]) continue;
        if ((words[b] & ((1u << bits[a]) - 1)) == words[a]) return false;
      }
    }
    return true;
  };
  constexpr KCOMPIMPLODEWORDS<KCOMP_IMPLODE_DISTANCE_SYMBOLS> distances =
      KCompImplodeWords(KCOMP_IMPLODE_DISTANCE_CODE);
  EXPECT_TRUE(prefixFree(lengths.word, KCOMP_IMPLODE_LENGTH_CODE, KCOMP_IMPLODE_LENGTH_SYMBOLS));
  EXPECT_TRUE(prefixFree(literals.word, KCOMP_IMPLODE_LITERAL_CODE, KCOMP_IMPLODE_LITERAL_SYMBOLS));
  EXPECT_TRUE(
      prefixFree(distances.word, KCOMP_IMPLODE_DISTANCE_CODE, KCOMP_IMPLODE_DISTANCE_SYMBOLS));
}

// ---------------------------------------------------------------------------------------------
// Round trips.

TEST(KCompImplode, RoundTripsForEveryVariant) {
  BYTES runs(3000, 'z');
  runs.insert(runs.end(), 2000, 0);
  runs.push_back('!');
  const struct {
    const char *name;
    BYTES data;
  } inputs[] = {
      {"empty", BYTES()},
      {"one byte", BYTES(1, 0x80)},
      {"two bytes", Text("hi")},
      {"random", RandomBytes(4096, 1)},
      {"text", SomeText(5000, 2)},
      {"long runs", runs},
      {"full sector", Mixed(4096, 3)},
      {"every byte value",
       [] {
         BYTES all;
         for (int round = 0; round < 3; ++round) {
           for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
         }
         return all;
       }()},
      {"beyond the window's flush mark", Mixed(100000, 4)},
  };
  KCOMPIMPLODEWORK *work = KCompImplodeCreateWork("KCompImplodeTest", __LINE__);
  for (const VARIANT &v : kVariants) {
    for (const auto &input : inputs) {
      SCOPED_TRACE(Name(v) + ": " + input.name);
      BYTES stream = Encode(input.data, v.mode, v.dictionary);
      ASSERT_GE(stream.size(), KCOMP_IMPLODE_HEADER_SIZE);
      EXPECT_EQ(stream[0], v.mode);
      EXPECT_EQ(stream[1], v.dictionary);
      uint32_t capacity = static_cast<uint32_t>(input.data.size());
      DECODED expanded = Expand(stream, capacity);
      EXPECT_EQ(expanded.size, capacity);
      EXPECT_TRUE(expanded.bytes == input.data);
      EXPECT_TRUE(expanded.guardIntact);
      DECODED direct = Sector(work, stream, capacity);
      EXPECT_TRUE(direct.bytes == input.data);
      FED fed = DecodeInPieces(stream, 4096);
      EXPECT_EQ(fed.result, 1);
      EXPECT_TRUE(fed.feed.output == input.data);
    }
  }
  KCompImplodeFreeWork(work, "KCompImplodeTest", __LINE__);
}

TEST(KCompImplode, CopiesReachTheWholeDictionary) {
  // Random blocks repeat at exactly the dictionary's size: only copies from the farthest
  // distance can shrink them, and the stream crosses the window's moves many times.
  for (const VARIANT &v : kVariants) {
    SCOPED_TRACE(Name(v));
    uint32_t reach = KCompImplodeDictionarySize(v.dictionary);
    BYTES block = RandomBytes(reach, v.dictionary);
    BYTES data;
    for (int i = 0; i < 24; ++i) data.insert(data.end(), block.begin(), block.end());
    BYTES stream = Encode(data, v.mode, v.dictionary);
    EXPECT_LT(stream.size(), data.size() / 4);
    DECODED decoded = Expand(stream, static_cast<uint32_t>(data.size()));
    EXPECT_TRUE(decoded.bytes == data);
  }
}

TEST(KCompImplode, InputInPiecesDecodesTheSame) {
  BYTES data = Mixed(50000, 5);
  for (const VARIANT &v : kVariants) {
    BYTES stream = Encode(data, v.mode, v.dictionary);
    for (uint32_t piece : {1u, 7u, 4096u}) {
      SCOPED_TRACE(Name(v) + ", pieces of " + std::to_string(piece));
      FED fed = DecodeInPieces(stream, piece);
      EXPECT_EQ(fed.result, 1);
      EXPECT_TRUE(fed.feed.output == data);
      EXPECT_EQ(fed.feed.offset, stream.size());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Limits, damage and cuts.

TEST(KCompImplode, OutputBeyondTheCapacityIsDropped) {
  BYTES data = Mixed(40000, 6);
  BYTES stream = Encode(data, 1, 6);
  KCOMPIMPLODEWORK *work = KCompImplodeCreateWork("KCompImplodeTest", __LINE__);
  // Around the window's flush mark too, where the output is handed over in pieces.
  for (uint32_t capacity : {0u, 1u, 100u, 4096u, 16383u, 16384u, 16385u, 30000u, 39999u}) {
    SCOPED_TRACE(capacity);
    for (int path = 0; path < 2; ++path) {
      DECODED decoded = path == 0 ? Expand(stream, capacity) : Sector(work, stream, capacity);
      EXPECT_EQ(decoded.size, capacity);
      EXPECT_TRUE(decoded.bytes == BYTES(data.begin(), data.begin() + capacity));
      EXPECT_TRUE(decoded.guardIntact);
    }
  }
  KCompImplodeFreeWork(work, "KCompImplodeTest", __LINE__);
}

TEST(KCompImplode, CutStreamsKeepWhatCameBeforeTheCut) {
  for (const VARIANT &v : {VARIANT{0, 4}, VARIANT{1, 6}}) {
    SCOPED_TRACE(Name(v));
    BYTES data = SomeText(3000, 7);
    BYTES stream = Encode(data, v.mode, v.dictionary);
    uint32_t before = 0;
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      BYTES shorter(stream.begin(), stream.begin() + cut);
      DECODED decoded = Expand(shorter, static_cast<uint32_t>(data.size()));
      ASSERT_LE(decoded.size, data.size());
      EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), data.begin()));
      EXPECT_GE(decoded.size, before);  // more input never gives less output
      EXPECT_TRUE(decoded.guardIntact);
      before = decoded.size;
    }
    // The last byte holds only end-code bits and padding, so losing it loses no data; the
    // status still tells that the end code never came.
    EXPECT_EQ(before, data.size());
    FED fed = DecodeInPieces(BYTES(stream.begin(), stream.end() - 1), 7);
    EXPECT_EQ(fed.result, 0);
    EXPECT_EQ(fed.error, KILN_ERROR_FILE_CORRUPT);
    EXPECT_TRUE(fed.feed.output == data);
  }
}

TEST(KCompImplode, DamagedStreamsStayInsideTheirBuffers) {
  BYTES data = Mixed(12000, 8);
  std::mt19937 random(99);
  for (const VARIANT &v : kVariants) {
    SCOPED_TRACE(Name(v));
    BYTES stream = Encode(data, v.mode, v.dictionary);
    for (int trial = 0; trial < 60; ++trial) {
      BYTES damaged = stream;
      if (trial % 3 == 0) {
        // Noise behind a valid header: every kind of item, distance and length at random.
        for (size_t i = KCOMP_IMPLODE_HEADER_SIZE; i < damaged.size(); ++i) {
          damaged[i] = static_cast<uint8_t>(random());
        }
      } else {
        for (int flips = 1 + trial % 4; flips > 0; --flips) {
          size_t at =
              KCOMP_IMPLODE_HEADER_SIZE + random() % (damaged.size() - KCOMP_IMPLODE_HEADER_SIZE);
          damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
      }
      // Capacities below, at and above what the stream may produce.
      uint32_t capacity = trial % 2 ? static_cast<uint32_t>(data.size()) : 1000 + random() % 30000;
      DECODED decoded = Expand(damaged, capacity);
      EXPECT_LE(decoded.size, capacity);
      EXPECT_TRUE(decoded.guardIntact);
    }
  }
}

TEST(KCompImplode, AWorkAreaServesOneDecodingAfterAnother) {
  // Nothing may carry over from one decoding to the next: not bits, history nor output, even
  // after a decoding that stopped on damage or ran beyond the window.
  KCOMPIMPLODEWORK *work = KCompImplodeCreateWork("KCompImplodeTest", __LINE__);
  BYTES big = Mixed(70000, 9), small = SomeText(700, 10);
  BYTES bigStream = Encode(big, 1, 6), smallStream = Encode(small, 0, 4);
  BYTES damaged(bigStream.begin(), bigStream.begin() + bigStream.size() / 2);
  damaged.back() ^= 0x5A;
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(Sector(work, bigStream, static_cast<uint32_t>(big.size())).bytes == big);
    Sector(work, damaged, static_cast<uint32_t>(big.size()));
    EXPECT_TRUE(Sector(work, smallStream, static_cast<uint32_t>(small.size())).bytes == small);
    EXPECT_TRUE(Sector(work, Hex("00 04 82 24 25 8f 80 7f"), 13).bytes == Text("AIAIAIAIAIAIA"));
  }
  EXPECT_EQ(KCompImplodeFreeWork(work, "KCompImplodeTest", __LINE__), 1);
}

// ---------------------------------------------------------------------------------------------
// Arguments and the multi-method binding.

TEST(KCompImplode, MissingArgumentsAreRefused) {
  KCOMPIMPLODEWORK *work = KCompImplodeCreateWork("KCompImplodeTest", __LINE__);
  FEED feed = {};
  const struct {
    const char *name;
    KCOMPIMPLODEWORK *work;
    KCOMPIMPLODEREAD read;
    KCOMPIMPLODEWRITE write;
  } cases[] = {
      {"no work area", nullptr, FeedRead, FeedWrite},
      {"no reader", work, nullptr, FeedWrite},
      {"no writer", work, FeedRead, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KErrSetCode(0);
    EXPECT_EQ(KCompImplodeDecode(c.work, c.read, c.write, &feed), 0);
    EXPECT_EQ(KErrGetCode(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  }

  uint8_t out[16];
  BYTES stream = Hex("00 04 82 24 25 8f 80 7f");
  KErrSetCode(0);
  EXPECT_EQ(KCompImplodeDecodeSector(nullptr, out, sizeof(out), stream.data(), 8), 0u);
  EXPECT_EQ(KErrGetCode(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  KErrSetCode(0);
  EXPECT_EQ(KCompImplodeDecodeSector(work, nullptr, sizeof(out), stream.data(), 8), 0u);
  EXPECT_EQ(KErrGetCode(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  KErrSetCode(0);
  EXPECT_EQ(KCompImplodeDecodeSector(work, out, sizeof(out), nullptr, 8), 0u);
  EXPECT_EQ(KErrGetCode(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));

  uint32_t size = sizeof(out);
  EXPECT_EQ(KCompExpandImplode(out, nullptr, stream.data(), 8), 0);
  KCompExpandImplode(nullptr, &size, stream.data(), 8);
  EXPECT_EQ(size, 0u);
  size = sizeof(out);
  KCompExpandImplode(out, &size, nullptr, 8);
  EXPECT_EQ(size, 0u);

  EXPECT_EQ(KCompImplodeFreeWork(nullptr, "KCompImplodeTest", __LINE__), 1);
  EXPECT_EQ(KCompImplodeFreeWork(work, "KCompImplodeTest", __LINE__), 1);
}

TEST(KCompImplode, DamageRaisesNoErrorThroughTheBindings) {
  // The multi-method step and the direct path report only how much came.
  BYTES data = SomeText(2000, 11);
  BYTES stream = Encode(data, 1, 5);
  BYTES cut(stream.begin(), stream.begin() + stream.size() / 2);
  KCOMPIMPLODEWORK *work = KCompImplodeCreateWork("KCompImplodeTest", __LINE__);
  KErrSetCode(0x1234);
  DECODED expanded = Expand(cut, static_cast<uint32_t>(data.size()));
  DECODED direct = Sector(work, cut, static_cast<uint32_t>(data.size()));
  EXPECT_EQ(KErrGetCode(), 0x1234u);
  EXPECT_GT(expanded.size, 0u);
  EXPECT_LT(expanded.size, data.size());
  EXPECT_TRUE(direct.bytes == expanded.bytes);
  KCompImplodeFreeWork(work, "KCompImplodeTest", __LINE__);
}

TEST(KCompImplode, MultiMethodBlocksUseTheDecoder) {
  BYTES data = SomeText(4096, 12);
  BYTES block(1, KCOMP_METHOD_IMPLODE);
  BYTES stream = Encode(data, 1, 6);
  block.insert(block.end(), stream.begin(), stream.end());
  ASSERT_LT(block.size(), data.size());
  const struct {
    const char *name;
    size_t length;  // of the block handed over
  } cases[] = {{"whole", block.size()}, {"cut short", block.size() / 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<uint8_t[]> src = ExactCopy(BYTES(block.begin(), block.begin() + c.length));
    BYTES out(data.size());
    uint32_t size = static_cast<uint32_t>(out.size());
    EXPECT_EQ(KCompExpand(out.data(), &size, src.get(), static_cast<uint32_t>(c.length)), 1);
    ASSERT_LE(size, data.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + size, data.begin()));
    if (c.length == block.size()) {
      EXPECT_EQ(size, data.size());
    } else {
      EXPECT_LT(size, data.size());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The encoder's own contract.

TEST(RxaImplodeEncode, RefusesWhatItCannotCode) {
  BYTES out(3, 1);
  const uint8_t byte = 'a';
  const struct {
    const char *name;
    const uint8_t *data;
    uint32_t size, mode, dictionary;
  } cases[] = {
      {"null data with a size", nullptr, 1, 0, 4},
      {"literal mode 2", &byte, 1, 2, 4},
      {"dictionary code 3", &byte, 1, 0, 3},
      {"dictionary code 7", &byte, 1, 1, 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(RxaEncodeImplode(c.data, c.size, c.mode, c.dictionary, &out));
    EXPECT_TRUE(out.empty());
  }
  EXPECT_FALSE(RxaEncodeImplode(&byte, 1, 0, 4, nullptr));
  EXPECT_TRUE(RxaEncodeImplode(nullptr, 0, 0, 4, &out));
  EXPECT_TRUE(out == Hex("00 04 01 ff"));
}

TEST(RxaImplodeEncode, RepeatsShrink) {
  // A copy is cheaper than the literals it replaces, so repeated text must come out smaller in
  // both literal modes; coded literals must beat plain ones on text.
  BYTES text = SomeText(20000, 13);
  BYTES plain = Encode(text, 0, 6), coded = Encode(text, 1, 6);
  EXPECT_LT(plain.size(), text.size() / 2);
  EXPECT_LT(coded.size(), plain.size());
}

}  // namespace
