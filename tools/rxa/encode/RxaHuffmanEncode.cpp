// rxa's Huffman encoder (see RxaHuffmanEncode.h). A symbol's code is read off the tree from its
// leaf up to the root (a node that is its parent's first child is a 0 bit, the second child a 1)
// and written root first, least significant bit of each byte first, which is the order the
// decoder's walk takes the bits in.
#include "tools/rxa/encode/RxaHuffmanEncode.h"

#include <memory>

#include "kiln/comp/KCompHuffmanTree.h"

namespace {

class BITOUTPUT {
 public:
  explicit BITOUTPUT(std::vector<uint8_t> *out) : out_(out) {}

  // Writes the low count bits of value, bit 0 first.
  void Bits(uint32_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Bit((value >> i) & 1);
  }

  void Bit(uint32_t bit) {
    if (used_ == 0) out_->push_back(0);
    out_->back() |= static_cast<uint8_t>(bit << used_);
    used_ = (used_ + 1) & 7;
  }

 private:
  std::vector<uint8_t> *out_;
  uint32_t used_ = 0;  // bits of the last byte already written; 0 means a new byte is due
};

void WriteCode(const HUFFNODE *leaf, BITOUTPUT *bits) {
  // The deepest code of a full tree of 258 symbols is 257 bits.
  uint8_t path[KCOMP_TREE_SYMBOLS];
  uint32_t length = 0;
  for (const HUFFNODE *node = leaf; node->parent && length < sizeof(path); node = node->parent) {
    path[length++] = node->parent->child == node ? 0 : 1;
  }
  while (length) bits->Bit(path[--length]);
}

}  // namespace

bool RxaEncodeHuffman(const uint8_t *data, uint32_t size, uint32_t selector,
                      std::vector<uint8_t> *out) {
  if (!out) return false;
  out->clear();
  if ((!data && size) || selector >= KCOMP_TREE_SELECTORS) return false;

  // The tree's list ends in a sentinel inside the record, so the record must stay put: it lives
  // on the heap rather than in a vector that could move it.
  std::unique_ptr<HUFFTREE> tree(new HUFFTREE);
  if (!KCompHuffmanBuild(tree.get(), selector)) return false;

  BITOUTPUT bits(out);
  bits.Bits(selector, 8);
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t value = data[i];
    HUFFNODE *leaf = tree->leaves[value];
    if (leaf) {
      WriteCode(leaf, &bits);
      if (tree->adaptive) KCompHuffmanIncrement(tree.get(), leaf);
      continue;
    }
    // The decoder splits the new leaf off and counts it once in the split and once more as a
    // decoded byte, whatever the table; the encoder takes the same two steps.
    WriteCode(tree->leaves[KCOMP_SYMBOL_ESCAPE], &bits);
    bits.Bits(value, 8);
    leaf = KCompHuffmanAddByte(tree.get(), value);
    if (!leaf) {
      out->clear();
      return false;
    }
    KCompHuffmanIncrement(tree.get(), leaf);
  }
  WriteCode(tree->leaves[KCOMP_SYMBOL_END], &bits);
  return true;
}
