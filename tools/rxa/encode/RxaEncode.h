// The sector coder of the archive builder: one sector of a file in the stored form of its
// method, over the encoders of this folder.
#pragma once
#include <stdint.h>

#include <vector>

// How the sectors of files with a method byte are compressed: a file of method 1 is imploded,
// one of method 2 gets multi-method blocks of the methods in multiMask.
struct RXACOMPRESSION {
  uint8_t multiMask = 0x08;         // KCOMP_METHOD_* bits; applied ADPCM, Huffman, implode
  uint32_t implodeLiterals = 0;     // 0 plain 8-bit literals, 1 coded literals
  uint32_t implodeDictionary = 6;   // dictionary size code 4, 5 or 6: 1024, 2048, 4096 bytes
  uint32_t huffmanTable = 0;        // the weight table, 0 (adaptive) to 8
  uint32_t adpcmShift = 5;          // the ADPCM base delta's shift
};

// The stored form of one sector of size bytes for method (a block flags' method byte) with the
// compression settings: an implode stream for method 1, a multi-method block (mask byte and
// payload) for method 2. A sector that does not shrink, or that a method cannot code (ADPCM needs
// whole samples), comes back as it is: the reader copies a sector whose stored size is not below
// its expected size. *decoded receives what the reader will make of the result (the sector
// itself, unless ADPCM coded it).
std::vector<uint8_t> RxaEncodeSector(const RXACOMPRESSION &compression, uint8_t method,
                                     const uint8_t *data, uint32_t size,
                                     std::vector<uint8_t> *decoded);
