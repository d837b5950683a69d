// rxa's Huffman encoder: turns bytes into the stream that the library's Huffman method decoder
// restores (the payload of one method step, without a block's mask byte). It drives the
// library's own code tree (kiln/comp/KCompHuffmanTree.h) through the same build, increments and
// splits as the decoder, so the two trees agree at every symbol. This is a tool, so it uses the
// standard library.
#pragma once
#include <stdint.h>

#include <vector>

// Codes size bytes of data into *out with weight table selector (0 to 8): the selector byte, one
// code per byte (an escape code and the literal byte for a byte that has no leaf yet), the end
// code, zero bits up to a byte boundary. Table 0 adapts to the data; 1 to 8 are fixed apart from
// the bytes that escapes bring in. Returns false, with *out empty, for a null out, null data
// with a size, or a selector above 8. Empty input gives the selector and the end code.
bool RxaEncodeHuffman(const uint8_t *data, uint32_t size, uint32_t selector,
                      std::vector<uint8_t> *out);
