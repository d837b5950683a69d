// rxa's implode encoder: turns bytes into an implode stream that the library's implode decoder
// restores (the payload of one method step, without a block's mask byte; also a whole imploded
// sector). It writes the two header bytes, then literals and copies found by a hash-chain match
// finder over the dictionary the header names, then the end code and zero bits up to a byte
// boundary. Its code words come from the library's own tables (kiln/comp/KCompImplodeTables.h).
// This is a tool, so it uses the standard library.
#pragma once
#include <stdint.h>

#include <vector>

// Codes size bytes of data into *out with literal mode 0 (plain 8-bit literals) or 1 (coded
// literals) and dictionary size code 4, 5 or 6 (copies reach back at most 1024, 2048 or 4096
// bytes). A copy is taken only where it costs fewer bits than the literals it stands for.
// Returns false, with *out empty, for a null out, null data with a size, or another mode or
// code. Empty input gives the header and the end code.
bool RxaEncodeImplode(const uint8_t *data, uint32_t size, uint32_t literalMode,
                      uint32_t dictionaryCode, std::vector<uint8_t> *out);
