// The adaptive Huffman code tree: the build from one of the weight tables (KCompHuffmanTables.h),
// the weight update with its swaps, the split that brings in a new byte, the bit reader and the
// two ways of decoding a symbol (the plain walk and the code cache). The decoder in
// KCompHuffman.cpp and the archive builder's encoder both drive their trees through these
// functions, which is what keeps the two in step: every order and tie-break here is part of the
// stream format.
#include "kiln/comp/KCompHuffmanTree.h"

#include "kiln/comp/KCompHuffmanTables.h"
#include "kiln/err/KErr.h"
#include "kiln/util/KMemBlock.h"
#include "platform/PlatError.h"

namespace {

static_assert(KCOMP_PATH_BITS <= 12, "a slot's mark holds its depth + 1 in 4 bits and its path bits above");

// No leaf has this symbol: internal nodes carry it so that a stray use of one stands out.
constexpr uint32_t kNoSymbol = KCOMP_TREE_SYMBOLS;

// The build works on a list of node numbers (the order of the nodes changes as they come in)
// and lays the finished list out in the slots once. kNone ends the list and marks a leaf.
constexpr uint16_t kNone = 0xFFFF;

struct BUILDLIST {
  uint32_t weight[KCOMP_TREE_NODES];
  uint16_t symbol[KCOMP_TREE_NODES];
  uint16_t child[KCOMP_TREE_NODES];  // first child, kNone for a leaf
  uint16_t next[KCOMP_TREE_NODES];
  uint16_t prev[KCOMP_TREE_NODES];
  uint16_t head, tail, count;
};

uint16_t NewNode(BUILDLIST *list, uint32_t symbol, uint32_t weight) {
  uint16_t node = list->count++;
  list->weight[node] = weight;
  list->symbol[node] = static_cast<uint16_t>(symbol);
  list->child[node] = kNone;
  return node;
}

// Puts node in front of at, or last when at is kNone.
void InsertBefore(BUILDLIST *list, uint16_t node, uint16_t at) {
  uint16_t before = at == kNone ? list->tail : list->prev[at];
  list->next[node] = at;
  list->prev[node] = before;
  if (before == kNone) list->head = node; else list->next[before] = node;
  if (at == kNone) list->tail = node; else list->prev[at] = node;
}

// The lightest weight from weight up that has a node, by the build's bitmap of weights present;
// the caller knows that one exists (0, whose group stays empty, if none did).
uint32_t LightestFrom(const uint64_t *present, uint32_t weight) {
  for (uint32_t word = weight >> 6; word < 4; ++word) {
    uint64_t bits = present[word];
    if (word == weight >> 6) bits &= ~0ull << (weight & 63);
    if (bits) return word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
  }
  return 0;
}

// Points node's children back at it, or the leaf table at it for a leaf: what a slot's new
// contents need after a swap or the build's layout.
inline void Adopt(HUFFTREE *tree, HUFFNODE *node) {
  if (node->child) {
    node->child[0].parent = node;
    node->child[1].parent = node;
  } else {
    tree->leaves[node->symbol] = node;
  }
}

// Lays out the part of the path table under node, at depth length with path bits: depth first,
// with at most one sibling pending per level. Every slot it passes less than KCOMP_PATH_BITS
// deep is marked with its place, so that a change of its contents can lay out its part again; a
// leaf there or any slot at that depth fills every entry that starts with its bits.
void LayOutPath(HUFFTREE *tree, HUFFNODE *node, uint32_t bits, uint32_t length) {
  struct PENDING {
    HUFFNODE *node;
    uint32_t bits, length;
  } stack[KCOMP_PATH_BITS + 1];
  uint32_t depth = 0;
  stack[depth++] = {node, bits, length};
  while (depth) {
    PENDING at = stack[--depth];
    if (at.length < KCOMP_PATH_BITS) {
      at.node->onPath = static_cast<uint16_t>((at.length + 1) | at.bits << 4);
      if (at.node->child) {
        stack[depth++] = {at.node->child + 1, at.bits | 1u << at.length, at.length + 1};
        stack[depth++] = {at.node->child, at.bits, at.length + 1};
        continue;
      }
    }
    HUFFPATH entry = {static_cast<uint16_t>(at.node - tree->nodes),
                      static_cast<uint16_t>(at.length)};
    for (uint32_t i = at.bits; i < KCOMP_PATH_ENTRIES; i += 1u << at.length) tree->path[i] = entry;
  }
}

// Lays out again the part of the path table under a marked slot whose contents changed.
inline void RelayPath(HUFFTREE *tree, HUFFNODE *node) {
  LayOutPath(tree, node, node->onPath >> 4, (node->onPath & 15u) - 1);
}

// Clears the marks below node, whose contents have left the table's part of the tree. The
// marked slots form a subtree from the root down, so the clearing follows the marks.
void ClearPathBelow(HUFFNODE *node) {
  HUFFNODE *stack[KCOMP_PATH_BITS * 2];
  uint32_t depth = 0;
  for (;;) {
    if (node->child) {
      for (HUFFNODE *child = node->child; child <= node->child + 1; ++child) {
        if (child->onPath) {
          child->onPath = 0;
          stack[depth++] = child;
        }
      }
    }
    if (!depth) return;
    node = stack[--depth];
  }
}

// After a swap of x and y, one of which or both marked: the contents that left a marked slot
// take their marks with them, which are cleared, and each marked slot lays out its part of the
// table for its new contents. x and y are never one above the other.
void RepairPath(HUFFTREE *tree, HUFFNODE *x, HUFFNODE *y) {
  if (x->onPath) ClearPathBelow(y);
  if (y->onPath) ClearPathBelow(x);
  if (x->onPath) RelayPath(tree, x);
  if (y->onPath) RelayPath(tree, y);
}

// Trades the contents of slots x and y; each keeps its parent, so the two subtrees trade places.
// When x and y are siblings their parent's first child is still the first of the two slots,
// which is why the parent's child pointer never needs changing.
void Swap(HUFFTREE *tree, HUFFNODE *x, HUFFNODE *y) {
  uint32_t weight = x->weight, symbol = x->symbol;
  HUFFNODE *child = x->child;
  x->weight = y->weight;
  x->symbol = y->symbol;
  x->child = y->child;
  y->weight = weight;
  y->symbol = symbol;
  y->child = child;
  Adopt(tree, x);
  Adopt(tree, y);
  tree->version++;
  if (x->onPath | y->onPath) RepairPath(tree, x, y);
}

inline void Consume(BITINPUT *input, uint32_t count) {
  input->bits >>= count;
  input->count -= count;
}

inline uint32_t ReadBit(BITINPUT *input) {
  if (input->count == 0) KCompHuffmanFill(input);
  uint32_t bit = input->bits & 1;
  Consume(input, 1);
  return bit;
}

}  // namespace

const uint8_t *KCompHuffmanWeights(uint32_t selector) {
  return selector < KCOMP_TREE_SELECTORS ? KCOMP_HUFFMAN_WEIGHTS[selector] : nullptr;
}

int KCompHuffmanBuild(HUFFTREE *tree, uint32_t selector) {
  if (!tree || selector >= KCOMP_TREE_SELECTORS) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const uint8_t *weights = KCOMP_HUFFMAN_WEIGHTS[selector];
  BUILDLIST list;
  list.head = list.tail = kNone;
  list.count = 0;

  // Leaves in ascending byte order. A weight equal to the largest so far goes behind the nodes
  // already there, a smaller one in front of the nodes of its own weight: these tie-breaks fix
  // the codes, so they are part of the format. "In front of the first node weighing at least w"
  // is the first node of the lightest weight group from w up, so the build keeps each group's
  // first node and a bitmap of the weights present rather than searching the list.
  uint16_t groupFirst[256];
  uint64_t present[4] = {0, 0, 0, 0};
  uint32_t largest = 0;
  for (uint32_t value = 0; value < 256; ++value) {
    uint32_t weight = weights[value];
    if (!weight) continue;
    uint16_t leaf = NewNode(&list, value, weight);
    bool known = (present[weight >> 6] >> (weight & 63)) & 1;
    if (weight >= largest) {
      InsertBefore(&list, leaf, kNone);
      largest = weight;
      if (known) continue;
    } else {
      InsertBefore(&list, leaf, groupFirst[LightestFrom(present, weight)]);
    }
    groupFirst[weight] = leaf;
    present[weight >> 6] |= 1ull << (weight & 63);
  }
  // The end and escape leaves go in front whatever their weight, escape first, and do not count
  // towards the largest weight.
  InsertBefore(&list, NewNode(&list, KCOMP_SYMBOL_END, 1), list.head);
  InsertBefore(&list, NewNode(&list, KCOMP_SYMBOL_ESCAPE, 1), list.head);

  // Pair the list's nodes front to back; each parent goes in at its weight, so the pairing
  // walks over the parents it has made as well, ending when one node (the root) is left over.
  // The pairs are always the two lightest nodes not yet paired, so parents come in
  // non-decreasing weight; and a parent goes in front of the first node weighing at least as
  // much, so everything before it is lighter. The search for the next parent's place can
  // therefore start at the previous one, which makes the pairing linear in the node count.
  uint16_t lastPlaced = kNone;
  for (uint16_t first = list.head; first != kNone;) {
    uint16_t second = list.next[first];
    if (second == kNone) break;
    uint16_t parent = NewNode(&list, kNoSymbol, list.weight[first] + list.weight[second]);
    list.child[parent] = first;
    uint32_t weight = list.weight[parent];
    if (weight >= largest) {
      InsertBefore(&list, parent, kNone);
      largest = weight;
    } else {
      // For the first parent: up to second everything weighs no more than second, which is
      // lighter than the parent.
      uint16_t at = lastPlaced != kNone ? lastPlaced : list.next[second];
      while (at != kNone && list.weight[at] < weight) at = list.next[at];
      InsertBefore(&list, parent, at);
      lastPlaced = parent;
    }
    first = list.next[second];
  }

  // Lay the list out in the last slots. A first child's sibling is its list successor, so it
  // lands in the next slot; parents follow their children, so a node's children have their
  // slots by the time the node gets its own.
  uint16_t slotOf[KCOMP_TREE_NODES];
  tree->adaptive = selector == 0;
  tree->version = 1;
  tree->nodeCount = list.count;
  for (uint32_t i = 0; i < KCOMP_TREE_SYMBOLS; ++i) tree->leaves[i] = nullptr;
  KMemClearBlock(tree->cache, sizeof(tree->cache));
  uint16_t slot = static_cast<uint16_t>(KCOMP_TREE_NODES - list.count);
  for (uint16_t node = list.head; node != kNone; node = list.next[node], ++slot) {
    slotOf[node] = slot;
    HUFFNODE *at = &tree->nodes[slot];
    at->weight = list.weight[node];
    at->symbol = list.symbol[node];
    at->onPath = 0;
    at->parent = nullptr;
    at->child = list.child[node] == kNone ? nullptr : &tree->nodes[slotOf[list.child[node]]];
    Adopt(tree, at);
  }
  LayOutPath(tree, KCompHuffmanRoot(tree), 0, 0);
  return 1;
}

void KCompHuffmanIncrement(HUFFTREE *tree, HUFFNODE *node) {
  // Below the root a slot always has a next one, so the first look ahead needs no bound; most
  // steps end there. The search past it stops short of the root, though x's ancestors all weigh
  // at least its new weight and end the search before it could reach them.
  HUFFNODE *root = KCompHuffmanRoot(tree);
  for (HUFFNODE *x = node; x != root; x = x->parent) {
    uint32_t weight = ++x->weight;
    if (x[1].weight >= weight) continue;
    // The last of the lighter nodes that follow x takes x's place.
    HUFFNODE *y = x + 1;
    while (y + 1 < root && y[1].weight < weight) ++y;
    Swap(tree, x, y);
    x = y;
  }
  root->weight++;
}

HUFFNODE *KCompHuffmanAddByte(HUFFTREE *tree, uint32_t value) {
  if (value > 255 || tree->leaves[value]) return nullptr;
  if (tree->nodeCount + 2 > KCOMP_TREE_NODES) return nullptr;
  // The lightest node is always a leaf: a parent comes after its children.
  HUFFNODE *lightest = KCompHuffmanFirst(tree);
  if (lightest->child || lightest->symbol >= KCOMP_TREE_SYMBOLS) return nullptr;

  // The new leaf and the old leaf's copy take the two free slots in front, in that order.
  HUFFNODE *leaf = lightest - 2;
  HUFFNODE *copy = lightest - 1;
  tree->nodeCount += 2;
  copy->weight = lightest->weight;
  copy->symbol = lightest->symbol;
  copy->onPath = 0;
  copy->parent = lightest;
  copy->child = nullptr;
  tree->leaves[copy->symbol] = copy;
  leaf->weight = 0;
  leaf->symbol = static_cast<uint16_t>(value);
  leaf->onPath = 0;
  leaf->parent = lightest;
  leaf->child = nullptr;
  tree->leaves[value] = leaf;

  // The old leaf's weight already is the sum of its two children's (its own and 0).
  lightest->child = leaf;
  lightest->symbol = kNoSymbol;
  // The old leaf keeps its place; a marked one now leads on to the two new slots.
  if (lightest->onPath) RelayPath(tree, lightest);
  KCompHuffmanIncrement(tree, leaf);
  return tree->leaves[value];
}

uint32_t KCompHuffmanDecodeMiss(HUFFTREE *tree, BITINPUT *input) {
  // The walk from the root remembers what the first 7 bits led to. A short code fills every
  // entry whose low bits are that code, whatever the bits after it; a long one can only fill its
  // own entry, with the node where the 7 peeked bits end.
  if (input->count < KCOMP_CACHE_BITS) KCompHuffmanFill(input);
  uint32_t peek = input->bits & (KCOMP_CACHE_ENTRIES - 1);
  const HUFFNODE *node = KCompHuffmanRoot(tree);
  const HUFFNODE *afterPeek = nullptr;
  uint32_t length = 0;
  while (node->child) {
    node = KCompHuffmanDown(node, ReadBit(input));
    if (++length == KCOMP_CACHE_BITS) afterPeek = node;
  }
  if (length > KCOMP_CACHE_BITS) {
    HUFFCACHE *entry = &tree->cache[peek];
    entry->version = tree->version;
    entry->length = length;
    entry->value.node = const_cast<HUFFNODE *>(afterPeek);
  } else {
    for (uint32_t i = peek & ((1u << length) - 1); i < KCOMP_CACHE_ENTRIES; i += 1u << length) {
      tree->cache[i].version = tree->version;
      tree->cache[i].length = length;
      tree->cache[i].value.symbol = node->symbol;
    }
  }
  return node->symbol;
}
