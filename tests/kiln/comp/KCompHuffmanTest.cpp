// The Huffman method: the known streams of each kind of table, the tree's shape and its updates,
// the code cache against the plain walk, damaged and cut streams, and round trips through rxa's
// encoder for every weight table. Sources are copied into buffers of their exact size so that
// the sanitizer build catches any read past the end.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HexBytes.h"
#include "kiln/comp/KComp.h"
#include "kiln/comp/KCompHuffmanTree.h"
#include "kiln/err/KErr.h"
#include "tools/rxa/encode/RxaHuffmanEncode.h"

namespace {

typedef std::vector<uint8_t> BYTES;

BYTES Text(const char *text) {
  return BYTES(text, text + strlen(text));
}

// What one decoding gave: the bytes produced, the size reported, and whether the bytes behind
// the capacity are as they were.
struct DECODED {
  BYTES bytes;
  uint32_t size = 0;
  bool guardIntact = true;
};

// Decodes src with the given capacity into a buffer with guard bytes behind it. The source is
// handed over in a heap block of exactly its size.
DECODED Decode(const BYTES &src, uint32_t capacity) {
  constexpr uint32_t kGuard = 16;
  std::unique_ptr<uint8_t[]> input(new uint8_t[src.size() ? src.size() : 1]);
  if (!src.empty()) memcpy(input.get(), src.data(), src.size());
  BYTES out(capacity + kGuard, 0xA5);
  DECODED result;
  result.size = capacity;
  KCompExpandHuffman(out.data(), &result.size, input.get(), static_cast<uint32_t>(src.size()));
  for (uint32_t i = capacity; i < capacity + kGuard; ++i) {
    if (out[i] != 0xA5) result.guardIntact = false;
  }
  if (result.size <= capacity) result.bytes.assign(out.begin(), out.begin() + result.size);
  return result;
}

// The bits the decoder has taken from input so far, while the reader has not reached the end
// (past it, the zeros it buffers have no bytes behind them).
uint32_t Consumed(const BITINPUT &input, const uint8_t *start) {
  return static_cast<uint32_t>(input.next - start) * 8 - input.count;
}

// A tree on the heap: the record is large and must not move once built.
std::unique_ptr<HUFFTREE> Built(uint32_t selector) {
  std::unique_ptr<HUFFTREE> tree(new HUFFTREE);
  EXPECT_EQ(KCompHuffmanBuild(tree.get(), selector), 1);
  return tree;
}

// Checks every invariant of the tree: the slots in use in non-decreasing weight, children
// adjacent and before their parent and pointing back at it, an internal weight the sum of its
// children's, the root last and alone without a parent, the leaf table naming exactly the
// leaves, and the path table as a fresh layout would make it.
void ExpectWellFormed(const HUFFTREE &tree) {
  ASSERT_GE(tree.nodeCount, 3u);
  ASSERT_LE(tree.nodeCount, KCOMP_TREE_NODES);
  const HUFFNODE *first = KCompHuffmanFirst(&tree);
  const HUFFNODE *root = KCompHuffmanRoot(&tree);
  ASSERT_EQ(root, tree.nodes + KCOMP_TREE_NODES - 1);
  EXPECT_EQ(root->parent, nullptr);
  uint32_t leafCount = 0;
  for (const HUFFNODE *node = first; node <= root; ++node) {
    size_t i = static_cast<size_t>(node - first);
    if (node > first) {
      EXPECT_LE(node[-1].weight, node->weight) << "at " << i;
    }
    if (node != root) {
      ASSERT_GT(node->parent, node) << "at " << i;
      ASSERT_LE(node->parent, root) << "at " << i;
    }
    if (node->child) {
      const HUFFNODE *child = node->child;
      ASSERT_GE(child, first) << "at " << i;
      ASSERT_LT(child + 1, node) << "at " << i;
      EXPECT_EQ(child[0].parent, node);
      EXPECT_EQ(child[1].parent, node);
      EXPECT_EQ(node->weight, child[0].weight + child[1].weight);
    } else {
      ++leafCount;
      ASSERT_LT(node->symbol, KCOMP_TREE_SYMBOLS);
      EXPECT_EQ(tree.leaves[node->symbol], node);
    }
  }
  uint32_t tableCount = 0;
  for (uint32_t symbol = 0; symbol < KCOMP_TREE_SYMBOLS; ++symbol) {
    if (!tree.leaves[symbol]) continue;
    ++tableCount;
    EXPECT_EQ(tree.leaves[symbol]->symbol, symbol);
    EXPECT_EQ(tree.leaves[symbol]->child, nullptr);
  }
  EXPECT_EQ(tableCount, leafCount);
  EXPECT_EQ(tree.nodeCount, 2 * leafCount - 1);

  // The path table's marks: exactly the slots less than KCOMP_PATH_BITS deep, each with its own
  // depth and path bits (a mark left behind would lay out entries under another slot's bits).
  for (const HUFFNODE *node = first; node <= root; ++node) {
    uint32_t depth = 0, bits = 0;
    for (const HUFFNODE *n = node; n->parent; n = n->parent) {
      bits = bits << 1 | (n->parent->child == n ? 0u : 1u);
      ++depth;
    }
    uint32_t mark = depth < KCOMP_PATH_BITS ? (depth + 1) | bits << 4 : 0;
    EXPECT_EQ(node->onPath, mark) << "slot " << (node - tree.nodes);
  }
  // Its entries: each entry's bits lead from the root to its slot, a leaf or one as deep as the
  // table reaches.
  for (uint32_t i = 0; i < KCOMP_PATH_ENTRIES; ++i) {
    const HUFFPATH &entry = tree.path[i];
    ASSERT_LE(entry.length, KCOMP_PATH_BITS);
    const HUFFNODE *node = root;
    for (uint32_t step = 0; step < entry.length; ++step) {
      ASSERT_NE(node->child, nullptr) << "entry " << i;
      node = node->child + ((i >> step) & 1);
    }
    EXPECT_EQ(node, tree.nodes + entry.slot) << "entry " << i;
    EXPECT_TRUE(entry.length == KCOMP_PATH_BITS || !node->child) << "entry " << i;
  }
}

// The tree again, written the plainest way from the format's rules: nodes in a vector that never
// move, the order a vector of node numbers, every search linear. The library's tree, with its
// faster build and its nodes that trade slots, has to agree with it after every step.
struct REFTREE {
  struct NODE {
    uint32_t symbol, weight;
    int parent, child;
  };
  std::vector<NODE> nodes;
  std::vector<int> order;
  int leaf[KCOMP_TREE_SYMBOLS];
  uint32_t version = 0;

  int New(uint32_t symbol, uint32_t weight) {
    nodes.push_back({symbol, weight, -1, -1});
    return static_cast<int>(nodes.size() - 1);
  }
  size_t Pos(int node) const {
    return std::find(order.begin(), order.end(), node) - order.begin();
  }
  // Before the first node weighing at least weight, or last.
  void InsertByWeight(int node) {
    size_t i = 0;
    while (i < order.size() && nodes[order[i]].weight < nodes[node].weight) ++i;
    order.insert(order.begin() + i, node);
  }
  void Build(uint32_t selector) {
    const uint8_t *weights = KCompHuffmanWeights(selector);
    std::fill(leaf, leaf + KCOMP_TREE_SYMBOLS, -1);
    uint32_t largest = 0;
    for (uint32_t v = 0; v < 256; ++v) {
      if (!weights[v]) continue;
      int n = leaf[v] = New(v, weights[v]);
      if (weights[v] >= largest) {
        order.push_back(n);
        largest = weights[v];
      } else {
        InsertByWeight(n);
      }
    }
    order.insert(order.begin(), leaf[KCOMP_SYMBOL_END] = New(KCOMP_SYMBOL_END, 1));
    order.insert(order.begin(), leaf[KCOMP_SYMBOL_ESCAPE] = New(KCOMP_SYMBOL_ESCAPE, 1));
    size_t a = 0;
    while (a + 1 < order.size()) {
      int first = order[a], second = order[a + 1];
      int n = New(0, nodes[first].weight + nodes[second].weight);
      nodes[n].child = first;
      nodes[first].parent = nodes[second].parent = n;
      if (nodes[n].weight >= largest) {
        order.push_back(n);
        largest = nodes[n].weight;
      } else {
        InsertByWeight(n);
      }
      a = Pos(second) + 1;
    }
    version = 1;
  }
  void Increment(int x) {
    while (x >= 0) {
      uint32_t w = ++nodes[x].weight;
      size_t p = Pos(x), q = p;
      while (q + 1 < order.size() && nodes[order[q + 1]].weight < w) ++q;
      if (q != p) {
        int y = order[q];
        int afterY = q + 1 < order.size() ? order[q + 1] : -1;
        order.erase(order.begin() + q);
        order.insert(order.begin() + Pos(x), y);
        order.erase(order.begin() + Pos(x));
        order.insert(afterY < 0 ? order.end() : order.begin() + Pos(afterY), x);
        int px = nodes[x].parent, py = nodes[y].parent;
        int pxChild = px >= 0 ? nodes[px].child : -1, pyChild = py >= 0 ? nodes[py].child : -1;
        if (px >= 0 && pxChild == x) nodes[px].child = y;
        if (py >= 0 && pyChild == y) nodes[py].child = x;
        nodes[x].parent = py;
        nodes[y].parent = px;
        ++version;
      }
      x = nodes[x].parent;
    }
  }
  void Add(uint32_t value) {
    int lightest = order.front();
    int copy = New(nodes[lightest].symbol, nodes[lightest].weight);
    nodes[copy].parent = lightest;
    order.insert(order.begin(), copy);
    leaf[nodes[copy].symbol] = copy;
    int fresh = New(value, 0);
    nodes[fresh].parent = lightest;
    order.insert(order.begin(), fresh);
    leaf[value] = fresh;
    nodes[lightest].child = fresh;
    Increment(fresh);
  }
  std::string Code(uint32_t symbol) const {
    std::string code;
    for (int n = leaf[symbol]; nodes[n].parent >= 0; n = nodes[n].parent) {
      int parent = nodes[n].parent;
      code.insert(code.begin(), nodes[parent].child == n ? '0' : '1');
    }
    return code;
  }
};

std::string CodeOf(const HUFFTREE &tree, uint32_t symbol) {
  std::string code;
  for (const HUFFNODE *n = tree.leaves[symbol]; n->parent; n = n->parent) {
    code.insert(code.begin(), n->parent->child == n ? '0' : '1');
  }
  return code;
}

// The same codes, weights, list order (by weight and leaf symbol) and version.
void ExpectSameTree(const HUFFTREE &tree, const REFTREE &ref) {
  ASSERT_EQ(tree.version, ref.version);
  for (uint32_t symbol = 0; symbol < KCOMP_TREE_SYMBOLS; ++symbol) {
    ASSERT_EQ(tree.leaves[symbol] != nullptr, ref.leaf[symbol] >= 0) << symbol;
    if (ref.leaf[symbol] < 0) continue;
    ASSERT_EQ(CodeOf(tree, symbol), ref.Code(symbol)) << "symbol " << symbol;
  }
  ASSERT_EQ(tree.nodeCount, ref.order.size());
  size_t i = 0;
  for (const HUFFNODE *n = KCompHuffmanFirst(&tree); n <= KCompHuffmanRoot(&tree); ++n, ++i) {
    const REFTREE::NODE &r = ref.nodes[ref.order[i]];
    ASSERT_EQ(n->weight, r.weight) << "list place " << i;
    ASSERT_EQ(n->child == nullptr, r.child < 0) << "list place " << i;
    if (!n->child) {
      ASSERT_EQ(n->symbol, r.symbol) << "list place " << i;
    }
  }
  ASSERT_EQ(i, ref.order.size());
}

// Appends symbol's code in tree to bits, one bool per bit, root first.
void AppendCode(const HUFFTREE &tree, uint32_t symbol, std::vector<bool> *bits) {
  std::vector<bool> path;
  for (const HUFFNODE *node = tree.leaves[symbol]; node->parent; node = node->parent) {
    path.push_back(node->parent->child != node);
  }
  bits->insert(bits->end(), path.rbegin(), path.rend());
}

void AppendLiteral(uint32_t value, std::vector<bool> *bits) {
  for (int i = 0; i < 8; ++i) bits->push_back((value >> i) & 1);
}

BYTES Pack(const std::vector<bool> &bits) {
  BYTES bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return bytes;
}

// The decoding loop again, but every symbol by the plain walk: what the decoder, with its code
// cache and its path table, has to produce for any stream, damaged ones included.
BYTES DecodeByWalk(const BYTES &src, uint32_t capacity) {
  BYTES out;
  if (!capacity) return out;
  BITINPUT input;
  KCompHuffmanBitsInit(&input, src.data(), static_cast<uint32_t>(src.size()));
  uint32_t selector = KCompHuffmanReadBits(&input, 8);
  if (selector >= KCOMP_TREE_SELECTORS) return out;
  std::unique_ptr<HUFFTREE> tree = Built(selector);
  for (;;) {
    // A bit at a time from the root, sharing nothing with the decoder's ways but the tree.
    const HUFFNODE *node = KCompHuffmanRoot(tree.get());
    while (node->child) node = node->child + KCompHuffmanReadBits(&input, 1);
    uint32_t symbol = node->symbol;
    bool escaped = symbol == KCOMP_SYMBOL_ESCAPE;
    if (escaped) {
      symbol = KCompHuffmanReadBits(&input, 8);
      if (!KCompHuffmanAddByte(tree.get(), symbol)) break;
    }
    if (symbol == KCOMP_SYMBOL_END) break;
    out.push_back(static_cast<uint8_t>(symbol));
    if (out.size() == capacity) break;
    if (tree->adaptive || escaped) KCompHuffmanIncrement(tree.get(), tree->leaves[symbol]);
  }
  return out;
}

BYTES RandomBytes(uint32_t size, uint32_t seed) {
  std::mt19937 random(seed);
  BYTES bytes(size);
  for (auto &b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

BYTES SampleText(uint32_t size) {
  static const char *const kWords[] = {"the ", "archive ", "holds ", "patch ", "files, ",
                                       "and\r\n", "Vorgath ", "data ", "of ", "a ", "sector; ",
                                       "12 ", "(script) ", "Extract ", "to ", "THE\t"};
  std::mt19937 random(7);
  BYTES text;
  while (text.size() < size) {
    const char *word = kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
    text.insert(text.end(), word, word + strlen(word));
  }
  text.resize(size);
  return text;
}

// Byte values an ADPCM coder of small steps produces: magnitudes below 32 with and without the
// sign bit 0x40, now and then a control byte.
BYTES AdpcmLike(uint32_t size) {
  std::mt19937 random(11);
  BYTES bytes(size);
  for (auto &b : bytes) {
    uint32_t r = random();
    b = r % 61 == 0 ? static_cast<uint8_t>(0x80 + (r >> 8) % 2)
                    : static_cast<uint8_t>(((r >> 8) % 32) | ((r >> 16) % 2 ? 0x40 : 0));
  }
  return bytes;
}

}  // namespace

// The streams given for tables 0, 1 and 2; the encoder must make exactly these from the plain
// bytes, and the decoder must restore them.
TEST(KCompHuffmanTest, KnownStreams) {
  struct Case {
    uint32_t selector;
    const char *plainHex;
    const char *streamHex;
  } cases[] = {
      {0, "", "00 04"},                           // the end symbol at once
      {0, "00 00 ff", "00 4b"},                   // adapting after each byte
      {0, "61 62 63", "00 08 73 31 1a 73"},       // every letter by an escape
      {0, "61 61 61 61", "00 08 13 10"},          // one escape, then the adapted code
      {2, "61 62 63", "02 97 05 ca 05"},          // fixed text table
      {1, "61 62 63", "01 2f 8b 3d 46"},          // fixed general table
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.streamHex);
    BYTES plain = Hex(c.plainHex);
    BYTES stream = Hex(c.streamHex);
    DECODED decoded = Decode(stream, 64);
    EXPECT_EQ(decoded.bytes, plain);
    EXPECT_EQ(decoded.size, plain.size());
    EXPECT_TRUE(decoded.guardIntact);

    BYTES encoded;
    ASSERT_TRUE(RxaEncodeHuffman(plain.data(), static_cast<uint32_t>(plain.size()), c.selector,
                                 &encoded));
    EXPECT_EQ(encoded, stream);
  }
}

// A full output stops the decoding before the end symbol, and nothing is written behind it.
TEST(KCompHuffmanTest, CapacityStopsTheOutput) {
  struct Case {
    const char *streamHex;
    uint32_t capacity;
    const char *expected;
  } cases[] = {
      {"00 08 73 31 1a 73", 2, "ab"}, {"01 2f 8b 3d 46", 2, "ab"}, {"02 97 05 ca 05", 2, "ab"},
      {"00 08 73 31 1a 73", 1, "a"},  {"02 97 05 ca 05", 3, "abc"}, {"00 08 13 10", 3, "aaa"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.streamHex) + " capacity " + std::to_string(c.capacity));
    DECODED decoded = Decode(Hex(c.streamHex), c.capacity);
    EXPECT_EQ(decoded.bytes, Text(c.expected));
    EXPECT_EQ(decoded.size, strlen(c.expected));
    EXPECT_TRUE(decoded.guardIntact);
  }
}

// Table 0's tree: byte 0x00 weighs 10, 0xFF 2, end and escape 1 each.
TEST(KCompHuffmanTest, SelectorZeroCodes) {
  struct Case {
    uint8_t bits;  // the code, first bit in bit 0
    uint32_t length;
    uint32_t symbol;
  } cases[] = {
      {0x01, 1, 0x00},                 // 1
      {0x02, 2, 0xFF},                 // 0 1
      {0x04, 3, KCOMP_SYMBOL_END},     // 0 0 1
      {0x00, 3, KCOMP_SYMBOL_ESCAPE},  // 0 0 0
  };
  std::unique_ptr<HUFFTREE> tree = Built(0);
  EXPECT_EQ(tree->nodeCount, 7u);
  EXPECT_EQ(tree->version, 1u);
  EXPECT_EQ(tree->adaptive, 1u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.symbol);
    // Ones behind the code show that neither way reads past it.
    const uint8_t input[8] = {static_cast<uint8_t>(c.bits | (0xFF << c.length)), 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    BITINPUT walk, cached;
    KCompHuffmanBitsInit(&walk, input, sizeof(input));
    KCompHuffmanBitsInit(&cached, input, sizeof(input));
    EXPECT_EQ(KCompHuffmanWalk(tree.get(), &walk), c.symbol);
    EXPECT_EQ(Consumed(walk, input), c.length);
    EXPECT_EQ(KCompHuffmanDecodeSymbol(tree.get(), &cached), c.symbol);
    EXPECT_EQ(Consumed(cached, input), c.length);
  }
}

// Every table builds a well-formed tree with a leaf for each weighted byte plus end and escape,
// both of weight 1 at the front, escape first; only table 0 adapts.
TEST(KCompHuffmanTest, BuildsEveryTable) {
  for (uint32_t selector = 0; selector < KCOMP_TREE_SELECTORS; ++selector) {
    SCOPED_TRACE(selector);
    std::unique_ptr<HUFFTREE> tree = Built(selector);
    ExpectWellFormed(*tree);
    const uint8_t *weights = KCompHuffmanWeights(selector);
    ASSERT_NE(weights, nullptr);
    for (uint32_t value = 0; value < 256; ++value) {
      if (weights[value]) {
        ASSERT_NE(tree->leaves[value], nullptr) << value;
        EXPECT_EQ(tree->leaves[value]->weight, weights[value]);
      } else {
        EXPECT_EQ(tree->leaves[value], nullptr) << value;
      }
    }
    const HUFFNODE *first = KCompHuffmanFirst(tree.get());
    EXPECT_EQ(first, tree->leaves[KCOMP_SYMBOL_ESCAPE]);
    EXPECT_EQ(first + 1, tree->leaves[KCOMP_SYMBOL_END]);
    EXPECT_EQ(first->weight, 1u);
    EXPECT_EQ(tree->version, 1u);
    EXPECT_EQ(tree->adaptive, selector == 0 ? 1u : 0u);
  }
}

TEST(KCompHuffmanTest, RejectsUnknownSelector) {
  EXPECT_EQ(KCompHuffmanWeights(KCOMP_TREE_SELECTORS), nullptr);
  std::unique_ptr<HUFFTREE> tree(new HUFFTREE);
  tree->nodeCount = 12345;
  EXPECT_EQ(KCompHuffmanBuild(tree.get(), KCOMP_TREE_SELECTORS), 0);
  EXPECT_EQ(KErrGetCode(), 87u);
  EXPECT_EQ(tree->nodeCount, 12345u);
  EXPECT_EQ(KCompHuffmanBuild(nullptr, 0), 0);
}

// The weight tables as the format defines them: per row, the number of weighted bytes and the
// sum of the weights; rows 6 to 8 weigh exactly the ADPCM code bytes of small magnitude.
TEST(KCompHuffmanTest, WeightTables) {
  const uint32_t weighted[KCOMP_TREE_SELECTORS] = {2, 256, 98, 256, 16, 64, 18, 34, 66};
  const uint32_t sums[KCOMP_TREE_SELECTORS] = {12, 1009, 1028, 782, 1553, 4550, 2917, 5562, 9949};
  for (uint32_t selector = 0; selector < KCOMP_TREE_SELECTORS; ++selector) {
    SCOPED_TRACE(selector);
    const uint8_t *weights = KCompHuffmanWeights(selector);
    uint32_t count = 0, sum = 0;
    for (uint32_t value = 0; value < 256; ++value) {
      count += weights[value] != 0;
      sum += weights[value];
    }
    EXPECT_EQ(count, weighted[selector]);
    EXPECT_EQ(sum, sums[selector]);
  }
  const uint32_t magnitudes[3] = {8, 16, 32};
  for (uint32_t row = 6; row <= 8; ++row) {
    const uint8_t *weights = KCompHuffmanWeights(row);
    uint32_t limit = magnitudes[row - 6];
    for (uint32_t value = 0; value < 256; ++value) {
      bool code = (value & ~0x40u) < limit || value == 0x80 || value == 0x81;
      EXPECT_EQ(weights[value] != 0, code) << "row " << row << " byte " << value;
    }
  }
}

// Every table's tree, as built and after increments and splits in random order, is the one the
// rules give, read the plainest way.
TEST(KCompHuffmanTest, TreeFollowsTheRules) {
  for (uint32_t selector = 0; selector < KCOMP_TREE_SELECTORS; ++selector) {
    SCOPED_TRACE(selector);
    std::unique_ptr<HUFFTREE> tree = Built(selector);
    std::unique_ptr<REFTREE> ref(new REFTREE);
    ref->Build(selector);
    ExpectSameTree(*tree, *ref);
    std::mt19937 random(400 + selector);
    for (int step = 0; step < 300; ++step) {
      uint32_t value = random() % 256;
      if (tree->leaves[value]) {
        KCompHuffmanIncrement(tree.get(), tree->leaves[value]);
        ref->Increment(ref->leaf[value]);
      } else {
        ASSERT_NE(KCompHuffmanAddByte(tree.get(), value), nullptr);
        ref->Add(value);
      }
      ASSERT_NO_FATAL_FAILURE(ExpectSameTree(*tree, *ref)) << "step " << step;
    }
  }
}

// Increments and splits in random order keep the tree well formed after every step, and every
// split changes the version: the swap it always causes is what makes the cache entries stale.
// Uniform bytes and skewed ones, a few bytes most of the time as in text: only the skewed ones
// swap a slot near the root with a much deeper one, which takes path table marks down with it.
TEST(KCompHuffmanTest, UpdatesKeepTheTreeWellFormed) {
  for (uint32_t selector = 0; selector < KCOMP_TREE_SELECTORS; ++selector) {
    for (bool skewed : {false, true}) {
      SCOPED_TRACE(std::to_string(selector) + (skewed ? " skewed" : " uniform"));
      std::unique_ptr<HUFFTREE> tree = Built(selector);
      std::mt19937 random(100 + selector);
      const uint32_t favourites[4] = {static_cast<uint32_t>(random() % 256),
                                      static_cast<uint32_t>(random() % 256),
                                      static_cast<uint32_t>(random() % 256),
                                      static_cast<uint32_t>(random() % 256)};
      for (int step = 0; step < 600; ++step) {
        uint32_t r = static_cast<uint32_t>(random());
        uint32_t value = skewed && r % 8 ? favourites[r % 4] : (r >> 8) % 256;
        uint32_t before = tree->version;
        if (tree->leaves[value]) {
          KCompHuffmanIncrement(tree.get(), tree->leaves[value]);
        } else {
          HUFFNODE *leaf = KCompHuffmanAddByte(tree.get(), value);
          ASSERT_NE(leaf, nullptr);
          EXPECT_EQ(tree->leaves[value], leaf);
          EXPECT_EQ(leaf->weight, 1u);
          EXPECT_GT(tree->version, before);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectWellFormed(*tree)) << "step " << step;
      }
      EXPECT_EQ(tree->leaves[KCOMP_SYMBOL_END]->weight, 1u);
      EXPECT_EQ(tree->leaves[KCOMP_SYMBOL_ESCAPE]->weight, 1u);
    }
  }
}

// Every byte value fits: the pool is exactly large enough for a leaf per symbol. Past that, and
// with the pool short, a split is refused and changes nothing.
TEST(KCompHuffmanTest, SplitsAreRefusedWhenTheyCannotFit) {
  std::unique_ptr<HUFFTREE> tree = Built(0);
  for (uint32_t value = 1; value < 255; ++value) {
    ASSERT_NE(KCompHuffmanAddByte(tree.get(), value), nullptr) << value;
  }
  EXPECT_EQ(tree->nodeCount, KCOMP_TREE_NODES);
  ExpectWellFormed(*tree);

  // Table 1 weighs every byte, so its tree fills every slot; with a byte's leaf forgotten, the
  // split of that byte finds no room in front of the first slot.
  struct Case {
    uint32_t selector;
    uint32_t value;
    bool forgetLeaf;
  } cases[] = {
      {1, 0x41, false},  // the byte has a leaf already
      {0, 256, false},   // not a byte value
      {1, 0x41, true},   // no slot left, two needed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    std::unique_ptr<HUFFTREE> other = Built(c.selector);
    if (c.forgetLeaf) other->leaves[c.value] = nullptr;
    uint32_t count = other->nodeCount, version = other->version;
    std::vector<uint8_t> slots(reinterpret_cast<const uint8_t *>(other->nodes),
                               reinterpret_cast<const uint8_t *>(other->nodes + KCOMP_TREE_NODES));
    EXPECT_EQ(KCompHuffmanAddByte(other.get(), c.value), nullptr);
    EXPECT_EQ(other->nodeCount, count);
    EXPECT_EQ(other->version, version);
    EXPECT_TRUE(std::equal(slots.begin(), slots.end(),
                           reinterpret_cast<const uint8_t *>(other->nodes)));
  }
}

// The code cache and the path table agree with the plain walk, symbol and bits consumed, on
// every table as the tree changes, for codes shorter and longer than either (whole entries and
// entries that resume the walk), on fresh and on filled caches. The path table is laid out once
// and then only repaired, so every split and swap here has to leave it right.
TEST(KCompHuffmanTest, CacheAndPathTableAgreeWithWalk) {
  bool sawShort = false, sawLong = false;
  for (uint32_t selector = 0; selector < KCOMP_TREE_SELECTORS; ++selector) {
    SCOPED_TRACE(selector);
    std::unique_ptr<HUFFTREE> tree = Built(selector);
    std::mt19937 random(200 + selector);
    for (int step = 0; step < 150; ++step) {
      for (int trial = 0; trial < 40; ++trial) {
        BYTES bits = RandomBytes(40, random());
        BITINPUT walk, cached, path;
        KCompHuffmanBitsInit(&walk, bits.data(), static_cast<uint32_t>(bits.size()));
        KCompHuffmanBitsInit(&cached, bits.data(), static_cast<uint32_t>(bits.size()));
        KCompHuffmanBitsInit(&path, bits.data(), static_cast<uint32_t>(bits.size()));
        // Several symbols in a row, so that codes start at every bit offset.
        for (int symbol = 0; symbol < 4; ++symbol) {
          uint32_t before = Consumed(walk, bits.data());
          uint32_t expected = KCompHuffmanWalk(tree.get(), &walk);
          uint32_t after = Consumed(walk, bits.data());
          ASSERT_EQ(KCompHuffmanDecodeSymbol(tree.get(), &cached), expected);
          ASSERT_EQ(Consumed(cached, bits.data()), after);
          ASSERT_EQ(KCompHuffmanDecodePath(tree.get(), &path), expected) << "step " << step;
          ASSERT_EQ(Consumed(path, bits.data()), after) << "step " << step;
          if (after - before <= KCOMP_PATH_BITS) sawShort = true;
          if (after - before > KCOMP_CACHE_BITS) sawLong = true;
        }
      }
      // Adaptive trees change at every step, the fixed ones mostly by splits.
      uint32_t value = random() % 256;
      if (!tree->leaves[value]) {
        KCompHuffmanAddByte(tree.get(), value);
      } else if (tree->adaptive || step % 10 == 0) {
        KCompHuffmanIncrement(tree.get(), tree->leaves[value]);
      }
    }
  }
  EXPECT_TRUE(sawShort);
  EXPECT_TRUE(sawLong);
}

// Whole streams of random bytes, read as damaged data behind every selector: the decoder gives
// what the plain walk gives, never more than the capacity, and writes nothing behind it.
TEST(KCompHuffmanTest, DamagedStreamsMatchTheWalk) {
  std::mt19937 random(300);
  for (int trial = 0; trial < 400; ++trial) {
    uint32_t length = 1 + random() % 200;
    BYTES stream = RandomBytes(length, random());
    stream[0] = static_cast<uint8_t>(trial % 10);  // 9 names no table
    uint32_t capacity = random() % 600;
    SCOPED_TRACE(trial);
    DECODED decoded = Decode(stream, capacity);
    EXPECT_LE(decoded.size, capacity);
    EXPECT_TRUE(decoded.guardIntact);
    EXPECT_EQ(decoded.bytes, DecodeByWalk(stream, capacity));
  }
}

// Streams that stop early or carry what no encoder writes.
TEST(KCompHuffmanTest, BadStreamsGiveShortOutput) {
  // selector 0; then 0x00 (code 1) and, once the tree has adapted to it, an escape of 0xFF,
  // which already has a leaf.
  std::unique_ptr<HUFFTREE> tree = Built(0);
  std::vector<bool> bits;
  AppendLiteral(0, &bits);
  AppendCode(*tree, 0x00, &bits);
  KCompHuffmanIncrement(tree.get(), tree->leaves[0x00]);
  AppendCode(*tree, KCOMP_SYMBOL_ESCAPE, &bits);
  AppendLiteral(0xFF, &bits);
  AppendCode(*tree, 0x00, &bits);
  BYTES escapeOfKnownByte = Pack(bits);

  struct Case {
    const char *name;
    BYTES stream;
    uint32_t capacity;
    BYTES expected;
  } cases[] = {
      {"selector 9", Hex("09 04"), 16, {}},
      {"selector ff", Hex("ff ff ff ff"), 16, {}},
      {"empty source", {}, 16, {}},
      {"selector only", Hex("00"), 16, {}},  // zero bits: an escape of 0x00, which has a leaf
      {"escape of 0x00", Hex("00 00"), 16, {}},
      {"escape of a known byte", escapeOfKnownByte, 16, {0x00}},
      // 0x00 keeps code 1 in table 0, so sixteen 1 bits are sixteen zero bytes; the zero bits
      // past the end then escape 0x00 again.
      {"no end symbol", Hex("00 ff ff"), 64, BYTES(16, 0)},
      {"no end symbol, full", Hex("00 ff ff"), 10, BYTES(10, 0)},
      {"zero capacity", Hex("00 08 73 31 1a 73"), 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DECODED decoded = Decode(c.stream, c.capacity);
    EXPECT_EQ(decoded.bytes, c.expected);
    EXPECT_EQ(decoded.size, c.expected.size());
    EXPECT_TRUE(decoded.guardIntact);
  }
}

TEST(KCompHuffmanTest, MissingBuffers) {
  BYTES stream = Hex("02 97 05 ca 05");
  uint8_t out[8] = {};
  uint32_t size = sizeof(out);
  KCompExpandHuffman(nullptr, &size, stream.data(), static_cast<uint32_t>(stream.size()));
  EXPECT_EQ(size, 0u);
  KCompExpandHuffman(out, nullptr, stream.data(), static_cast<uint32_t>(stream.size()));
  EXPECT_EQ(BYTES(out, out + sizeof(out)), BYTES(sizeof(out), 0));
  // A missing source is an empty one: its zero bits name table 0 and escape 0x00 at once.
  size = sizeof(out);
  KCompExpandHuffman(out, &size, nullptr, 5);
  EXPECT_EQ(size, 0u);
}

// A cut stream reads as if zero bytes followed it, and never past its end.
TEST(KCompHuffmanTest, TruncatedStreamsReadZeros) {
  BYTES text = SampleText(600);
  for (uint32_t selector = 0; selector < KCOMP_TREE_SELECTORS; ++selector) {
    SCOPED_TRACE(selector);
    BYTES stream;
    ASSERT_TRUE(RxaEncodeHuffman(text.data(), static_cast<uint32_t>(text.size()), selector,
                                 &stream));
    for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 16) {
      BYTES head(stream.begin(), stream.begin() + cut);
      BYTES padded = head;
      padded.resize(cut + 64, 0);
      DECODED decoded = Decode(head, static_cast<uint32_t>(text.size()));
      EXPECT_TRUE(decoded.guardIntact);
      EXPECT_EQ(decoded.bytes, Decode(padded, static_cast<uint32_t>(text.size())).bytes)
          << "cut at " << cut;
      // What came before the cut is right: no code with its literal takes 64 bits here, so
      // every whole byte before the cut holds at least one eighth of a decoded byte.
      size_t sure = std::min(cut > 2 ? (cut - 2) * 8 / 64 : 0, text.size());
      ASSERT_GE(decoded.bytes.size(), sure);
      EXPECT_TRUE(std::equal(text.begin(), text.begin() + sure, decoded.bytes.begin()));
    }
  }
}

// Every table restores every kind of input, read with the exact capacity (the end symbol never
// read) and with room to spare (the end symbol ends it).
TEST(KCompHuffmanTest, RoundTrips) {
  BYTES allValues(512);
  for (size_t i = 0; i < allValues.size(); ++i) allValues[i] = static_cast<uint8_t>(i * 7);
  struct Input {
    const char *name;
    BYTES data;
  } inputs[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"one unweighted byte", {0x7F}},
      {"random", RandomBytes(3000, 1)},
      {"text", SampleText(4000)},
      {"long run", BYTES(4096, 0x20)},
      {"run of an unweighted byte", BYTES(3000, 0xF7)},
      {"full sector", RandomBytes(4096, 2)},
      {"full sector of text", SampleText(4096)},
      {"every byte value", allValues},
      {"ADPCM codes", AdpcmLike(4096)},
  };
  for (uint32_t selector = 0; selector < KCOMP_TREE_SELECTORS; ++selector) {
    for (const Input &input : inputs) {
      SCOPED_TRACE(std::string(input.name) + ", table " + std::to_string(selector));
      uint32_t size = static_cast<uint32_t>(input.data.size());
      BYTES stream;
      ASSERT_TRUE(RxaEncodeHuffman(input.data.data(), size, selector, &stream));
      ASSERT_FALSE(stream.empty());
      EXPECT_EQ(stream[0], selector);
      for (uint32_t spare : {0u, 1u, 100u}) {
        if (size + spare == 0) continue;
        DECODED decoded = Decode(stream, size + spare);
        EXPECT_EQ(decoded.size, size) << "spare " << spare;
        EXPECT_TRUE(decoded.bytes == input.data) << "spare " << spare;
        EXPECT_TRUE(decoded.guardIntact);
      }
    }
  }
}

// Tables that suit the data make the streams smaller than the data; table 0 adapts to a run.
TEST(KCompHuffmanTest, SuitedTablesCompress) {
  struct Case {
    uint32_t selector;
    BYTES data;
  } cases[] = {
      {0, BYTES(4096, 0x20)},
      {2, SampleText(4096)},
      {6, BYTES(4096, 0x02)},
      {8, AdpcmLike(4096)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.selector);
    BYTES stream;
    ASSERT_TRUE(RxaEncodeHuffman(c.data.data(), 4096, c.selector, &stream));
    EXPECT_LT(stream.size(), c.data.size());
  }
}

TEST(KCompHuffmanTest, EncoderRejectsBadArguments) {
  BYTES data = Text("abc");
  BYTES out = {1, 2, 3};
  EXPECT_FALSE(RxaEncodeHuffman(data.data(), 3, KCOMP_TREE_SELECTORS, &out));
  EXPECT_TRUE(out.empty());
  out = {1};
  EXPECT_FALSE(RxaEncodeHuffman(nullptr, 3, 0, &out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(RxaEncodeHuffman(data.data(), 3, 0, nullptr));
  EXPECT_TRUE(RxaEncodeHuffman(nullptr, 0, 0, &out));
  EXPECT_EQ(out, Hex("00 04"));
}
