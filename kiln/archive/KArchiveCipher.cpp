// The cipher table, the name hash, the block cipher and the keys.
#include "kiln/archive/KArchiveCipher.h"

#include "kiln/archive/KArchiveFormat.h"
#include "kiln/archive/KArchiveInternal.h"
#include "kiln/mem/KMem.h"
#include "kiln/util/KStr.h"

namespace {

// Shared by the name hash and the block cipher, which index it without a null check, so
// KArchiveBuildCipherTable must run before any hashing, key derivation or decryption.
uint32_t *g_table = nullptr;

}  // namespace

const uint32_t *KArchiveCipherTable(void) {
  return g_table;
}

// A repeated call keeps the existing table, so pointers from KArchiveCipherTable stay valid.
void KArchiveBuildCipherTable(void) {
  KArchiveLockEnter();
  if (!g_table) {
    uint32_t *table = static_cast<uint32_t *>(KMemAlloc(KCIPHER_WORDS * 4, "KFile", __LINE__, 0));
    uint32_t state = KCIPHER_G;
    auto step = [&state]() {
      state = (uint32_t)(((uint64_t)state * KCIPHER_M + KCIPHER_A) % KCIPHER_N);
      return state;
    };
    for (uint32_t i = 0; i < 256; ++i) {
      for (uint32_t g = 0; g < 5; ++g) {
        // Each entry takes two generator steps, high half first, and the five groups are filled in
        // turn for each i; another order would give a different table.
        uint32_t high = step() & 0xFFFF;
        uint32_t low = step() & 0xFFFF;
        table[g * 256 + i] = (high << 16) | low;
      }
    }
    g_table = table;
  }
  KArchiveLockLeave();
}

void KArchiveFreeCipherTable(void) {
  if (g_table) KMemFree(g_table, "KFile", __LINE__, 0);
  g_table = nullptr;
}

uint32_t KArchiveHashString(const char *text, uint32_t group) {
  uint32_t s1 = KCIPHER_H1, s2 = KCIPHER_H2;
  if (!text) return s1;
  for (const unsigned char *c = (const unsigned char *)text; *c; ++c) {
    // Only ASCII letters are folded, so names match in either case.
    unsigned char upper = (*c >= 'a' && *c <= 'z') ? (unsigned char)(*c - 32) : *c;
    int32_t ch = (int8_t)upper;
    // Bytes 0x80 and above are negative: they select entries 128 to 255 of the group before. In
    // group 0, which has none before it, they wrap round to the last group so that every index
    // stays inside the table.
    int32_t index = (int32_t)(group * 256) + ch;
    // In group 0, byte 0xFF gives -1, which becomes 1279.
    if (index < 0) index += KCIPHER_WORDS;
    s1 = g_table[index] ^ (s1 + s2);
    // Mixes in the s1 just updated, so these two lines cannot be swapped.
    s2 = (uint32_t)ch + s2 * KCIPHER_Q + s1 + KCIPHER_R;
  }
  return s1;
}

// Works in place on whole words; with count 10, the last 2 bytes stay as they are.
void KArchiveDecryptBlock(void *data, uint32_t count, uint32_t key) {
  uint8_t *bytes = static_cast<uint8_t *>(data);
  uint32_t s2 = KCIPHER_H2;
  for (uint32_t j = 0; j + 4 <= count; j += 4) {
    s2 += g_table[KFILE_HASH_STREAM * 256 + (key & 0xFF)];
    uint32_t word;
    __builtin_memcpy(&word, bytes + j, 4);
    uint32_t plain = word ^ (key + s2);
    __builtin_memcpy(bytes + j, &plain, 4);
    key = KArchiveNextKey(key);
    // The plain word feeds the next step, so a block must be decrypted from its start.
    s2 = plain + s2 * KCIPHER_Q + KCIPHER_R;
  }
}

// The directory does not count: "data\notes.txt" gets the key of "notes.txt".
uint32_t KArchiveFileKey(const char *name, uint32_t flags, uint32_t dataOffset, uint32_t fileSize) {
  const char *bare = name;
  if (const char *colon = KStrFindLastChar(bare, ':')) bare = colon + 1;
  if (const char *slash = KStrFindLastChar(bare, '\\')) bare = slash + 1;
  uint32_t key = KArchiveHashString(bare, KFILE_HASH_KEY);
  // Ties the key to the file's place and size, so moving such a file's data changes its key.
  if (flags & KFILE_FLAG_FIX_KEY) key = (key + dataOffset) ^ fileSize;
  return key;
}

uint32_t KArchiveHashTableKey(void) {
  return KArchiveHashString("(hash table)", KFILE_HASH_KEY);
}

uint32_t KArchiveBlockTableKey(void) {
  return KArchiveHashString("(block table)", KFILE_HASH_KEY);
}
