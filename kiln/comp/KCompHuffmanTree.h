// The adaptive Huffman code tree and its bit reader, shared by the decoder and the archive
// builder's encoder.
//
// A tree is built from one of nine weight tables and then changes in two ways: a leaf's weight
// goes up by one (which may swap nodes to keep the nodes in weight order) and a new byte value
// is split off the lightest leaf. Encoder and decoder must take exactly the same steps in the
// same order, so both drive the tree through these functions only.
//
// The nodes sit in one array in the order of their weights, the lightest first and the root in
// the last slot; a tree grows towards the front, two slots at a split. A swap trades the
// contents of two slots (weight, symbol, children) and leaves each slot's parent where it was,
// so a slot is a place in the tree: the path from the root to a slot changes only when a slot
// above it is swapped. Children are neighbours, the second in the slot after the first. The
// node pointers point into the tree's own array: a tree must stay where it was built (never copy
// or move one), and a leaf pointer names a place, not a symbol, once the tree has changed (read
// leaves[] again). A tree is a plain record the caller places, usually on the stack, and owns;
// nothing here allocates or takes a lock, and only KCompHuffmanBuild sets the last error. The
// weight tables are constant, so trees on different threads are independent.
#pragma once
#include <stdint.h>

constexpr uint32_t KCOMP_TREE_SYMBOLS = 258;       // 256 byte values, the end and the escape
constexpr uint32_t KCOMP_TREE_NODES = 515;         // 2 * 258 - 1: a full tree of every symbol
constexpr uint32_t KCOMP_SYMBOL_END = 256;
constexpr uint32_t KCOMP_SYMBOL_ESCAPE = 257;
constexpr uint32_t KCOMP_TREE_SELECTORS = 9;       // weight tables 0 to 8
constexpr uint32_t KCOMP_CACHE_BITS = 7;
constexpr uint32_t KCOMP_CACHE_ENTRIES = 1u << KCOMP_CACHE_BITS;
// Deeper path tables lose more to repairs (swaps near the root) than they save in walking.
constexpr uint32_t KCOMP_PATH_BITS = 4;
constexpr uint32_t KCOMP_PATH_ENTRIES = 1u << KCOMP_PATH_BITS;

struct HUFFNODE {
  uint32_t weight;
  uint16_t symbol;   // meaningful for a leaf only
  uint16_t onPath;   // a slot less than KCOMP_PATH_BITS deep: its depth + 1 | its path bits
                     // << 4; 0 for a deeper one. Belongs to the slot, like parent
  HUFFNODE *parent;  // null for the root; belongs to the slot, a swap leaves it
  HUFFNODE *child;   // first child, null for a leaf; the second child is the next slot
};

// One code cache entry, valid while version equals the tree's. A length of 7 or less holds a
// whole code and its symbol; a longer one holds the node reached after the first 7 bits.
struct HUFFCACHE {
  uint32_t version;
  uint32_t length;
  union {
    uint32_t symbol;  // length 7 or less
    HUFFNODE *node;   // longer
  } value;
};

// One path table entry: the slot that the entry's first length bits lead to from the root, a
// leaf or the slot after KCOMP_PATH_BITS bits. It names a place, not a symbol, so only a swap
// of a slot above that place can make it wrong; a swap of the place itself changes only what
// the decoding reads there (and walks on from, when it is internal).
struct HUFFPATH {
  uint16_t slot;
  uint16_t length;
};

struct HUFFTREE {
  uint32_t adaptive;   // selector 0: every decoded byte is counted
  uint32_t version;    // 1 after the build, one more at every swap
  uint32_t nodeCount;  // the slots in use: the last nodeCount of nodes
  HUFFNODE *leaves[KCOMP_TREE_SYMBOLS];
  HUFFCACHE cache[KCOMP_CACHE_ENTRIES];
  // The path table of adaptive blocks, for the next KCOMP_PATH_BITS input bits. The slots less
  // than KCOMP_PATH_BITS deep carry their place in onPath, and a swap or split of one lays out
  // its part of the table again: that keeps the table right through every update, and most
  // swaps are of deeper slots, which cost it nothing.
  HUFFPATH path[KCOMP_PATH_ENTRIES];
  HUFFNODE nodes[KCOMP_TREE_NODES];  // in weight order from the first slot in use; root last
};

// Input bits, least significant bit of each byte first. Past the end of the input every bit
// reads as 0, so a reader never fails and never touches a byte beyond end.
struct BITINPUT {
  const uint8_t *next;
  const uint8_t *end;
  uint32_t bits;   // valid bits from bit 0 up
  uint32_t count;  // how many bits of bits are valid
};

// The weight row of selector (0 to 8): 256 weights, 0 for a byte without a leaf at the start;
// null for any other selector. The rows are constant and shared.
const uint8_t *KCompHuffmanWeights(uint32_t selector);

// Builds the initial tree for selector into tree, replacing whatever it held, and empties the
// code cache. Returns 1; 0 with ERROR_INVALID_PARAMETER, the tree untouched, for a selector
// above 8 or a null tree. (The decoder checks the selector first: a block with a bad one decodes
// to nothing and leaves the last error alone.)
int KCompHuffmanBuild(HUFFTREE *tree, uint32_t selector);

// The root, in the last slot (meaningful once the tree is built).
inline HUFFNODE *KCompHuffmanRoot(const HUFFTREE *tree) {
  return const_cast<HUFFNODE *>(&tree->nodes[KCOMP_TREE_NODES - 1]);
}

// The lightest node, in the first slot in use (a built tree has at least three nodes).
inline HUFFNODE *KCompHuffmanFirst(const HUFFTREE *tree) {
  return const_cast<HUFFNODE *>(&tree->nodes[KCOMP_TREE_NODES - tree->nodeCount]);
}

// Adds 1 to the weight of node (a slot of tree) and of every node above it, swapping each with
// the last node lighter than its new weight so that the weight order holds; every swap raises
// the version.
void KCompHuffmanIncrement(HUFFTREE *tree, HUFFNODE *node);

// Gives byte value (0 to 255) a leaf of its own by splitting the lightest leaf, then increments
// the new leaf once. Returns the new leaf where the increment left it; null, changing nothing,
// when value already has a leaf, is above 255, or fewer than two slots are free (only damaged
// data gets there).
HUFFNODE *KCompHuffmanAddByte(HUFFTREE *tree, uint32_t value);

// Starts reading size bytes at data (null is an empty input). Inline, like the other reader
// functions: a reader whose address never leaves the decoder can be kept in registers.
inline void KCompHuffmanBitsInit(BITINPUT *input, const void *data, uint32_t size) {
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  input->next = bytes;
  input->end = bytes ? bytes + size : bytes;
  input->bits = 0;
  input->count = 0;
}

// Tops the bit buffer up to more than 24 bits, zeros past the end of the input. Inline because
// the decoder calls it for nearly every symbol.
inline void KCompHuffmanFill(BITINPUT *input) {
  while (input->count <= 24) {
    uint32_t byte = input->next < input->end ? *input->next++ : 0;
    input->bits |= byte << input->count;
    input->count += 8;
  }
}

// Takes the next count bits (1 to 24) as a number whose first bit is bit 0.
inline uint32_t KCompHuffmanReadBits(BITINPUT *input, uint32_t count) {
  if (input->count < count) KCompHuffmanFill(input);
  uint32_t value = input->bits & ((1u << count) - 1);
  input->bits >>= count;
  input->count -= count;
  return value;
}

// One step down from an internal node: the first child on 0, the slot after it on 1. An
// address rather than a branch, since the bits of a code are a coin toss to a branch predictor.
inline const HUFFNODE *KCompHuffmanDown(const HUFFNODE *node, uint32_t bit) {
  return node->child + bit;
}

// Follows the input's bits from node down to a leaf and returns the leaf's symbol.
inline uint32_t KCompHuffmanWalkFrom(const HUFFNODE *node, BITINPUT *input) {
  while (node->child) {
    if (input->count == 0) KCompHuffmanFill(input);
    uint32_t bit = input->bits & 1;
    input->bits >>= 1;
    input->count -= 1;
    node = KCompHuffmanDown(node, bit);
  }
  return node->symbol;
}

// Decodes one symbol by the plain walk from the root, a bit per level. The tree must be built.
inline uint32_t KCompHuffmanWalk(const HUFFTREE *tree, BITINPUT *input) {
  return KCompHuffmanWalkFrom(KCompHuffmanRoot(tree), input);
}

// Decodes one symbol through the path table; the result and the bits consumed are always those
// of KCompHuffmanWalk. For trees that change after nearly every symbol, which would empty the
// code cache as fast as it fills. The tree must be built.
inline uint32_t KCompHuffmanDecodePath(HUFFTREE *tree, BITINPUT *input) {
  if (input->count < KCOMP_PATH_BITS) KCompHuffmanFill(input);
  HUFFPATH entry = tree->path[input->bits & (KCOMP_PATH_ENTRIES - 1)];
  input->bits >>= entry.length;
  input->count -= entry.length;
  return KCompHuffmanWalkFrom(&tree->nodes[entry.slot], input);
}

// Decodes one symbol by the plain walk from the root and fills the code cache entries of the
// input's next 7 bits with what the walk found, for the current version. The miss half of
// KCompHuffmanDecodeSymbol; the tree must be built.
uint32_t KCompHuffmanDecodeMiss(HUFFTREE *tree, BITINPUT *input);

// Decodes one symbol through the tree's code cache, filling it on a miss; the result and the
// bits consumed are always those of KCompHuffmanWalk. The tree must be built. Inline, with the
// miss working on a copy of the reader, so that a caller's reader can live in registers.
inline uint32_t KCompHuffmanDecodeSymbol(HUFFTREE *tree, BITINPUT *input) {
  if (input->count < KCOMP_CACHE_BITS) KCompHuffmanFill(input);
  const HUFFCACHE *entry = &tree->cache[input->bits & (KCOMP_CACHE_ENTRIES - 1)];
  if (entry->version != tree->version) {
    BITINPUT reader = *input;
    uint32_t symbol = KCompHuffmanDecodeMiss(tree, &reader);
    *input = reader;
    return symbol;
  }
  if (entry->length <= KCOMP_CACHE_BITS) {
    input->bits >>= entry->length;
    input->count -= entry->length;
    return entry->value.symbol;
  }
  input->bits >>= KCOMP_CACHE_BITS;
  input->count -= KCOMP_CACHE_BITS;
  return KCompHuffmanWalkFrom(entry->value.node, input);
}
