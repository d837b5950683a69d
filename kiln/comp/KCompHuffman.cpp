// The Huffman method decoder of multi-method blocks. A block's first byte picks the weight table
// of the initial tree (KCompHuffmanTree.cpp); then come symbol codes until the end symbol. Bytes
// the table gave no weight arrive through the escape symbol and a literal byte; with table 0 the
// tree also adapts after every byte. The whole state is one HUFFTREE on the stack for the
// length of a call, so the decoder allocates nothing and calls on different threads are
// independent. Damaged data only ever shortens the output.
#include "kiln/comp/KComp.h"
#include "kiln/comp/KCompHuffmanTree.h"

namespace {

// Decodes symbols into out until the end symbol, a bad escape or a full output, and returns
// the bytes written. One loop for each kind of block, so that neither tests the kind per byte:
// nearly every byte of an adaptive block swaps nodes, which would empty the code cache as fast
// as it fills, so those blocks decode through the path table, which most swaps leave as it is.
template <bool kAdaptive>
uint32_t DecodeSymbols(HUFFTREE *tree, BITINPUT *input, uint8_t *out, uint32_t capacity) {
  BITINPUT reader = *input;
  uint32_t written = 0;
  for (;;) {
    uint32_t symbol = kAdaptive ? KCompHuffmanDecodePath(tree, &reader)
                                : KCompHuffmanDecodeSymbol(tree, &reader);
    bool escaped = false;
    if (symbol == KCOMP_SYMBOL_ESCAPE) {
      // An escape of a byte that already has a leaf, or one the tree has no slots left for,
      // comes only from damaged data: the decoding stops there.
      symbol = KCompHuffmanReadBits(&reader, 8);
      if (!KCompHuffmanAddByte(tree, symbol)) break;
      escaped = true;
    }
    if (symbol == KCOMP_SYMBOL_END) break;
    out[written++] = static_cast<uint8_t>(symbol);
    if (written == capacity) break;
    // A new byte is counted a second time here, on top of the increment of its split, in every
    // table; a fixed table changes through escapes only.
    if (kAdaptive || escaped) KCompHuffmanIncrement(tree, tree->leaves[symbol]);
  }
  *input = reader;
  return written;
}

}  // namespace

int KCompExpandHuffman(void *dst, uint32_t *size, const void *src, uint32_t srcSize) {
  if (!size) return 0;
  uint32_t capacity = *size;
  *size = 0;
  if (!dst || capacity == 0) return 0;

  BITINPUT input;
  KCompHuffmanBitsInit(&input, src, src ? srcSize : 0);
  // A selector above 8 names no table; the block decodes to nothing.
  uint32_t selector = KCompHuffmanReadBits(&input, 8);
  if (selector >= KCOMP_TREE_SELECTORS) return 0;
  HUFFTREE tree;
  KCompHuffmanBuild(&tree, selector);

  uint8_t *out = static_cast<uint8_t *>(dst);
  *size = tree.adaptive ? DecodeSymbols<true>(&tree, &input, out, capacity)
                        : DecodeSymbols<false>(&tree, &input, out, capacity);
  return 1;
}
