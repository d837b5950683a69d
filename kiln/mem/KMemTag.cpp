// Origin identities and the tag cache.
//
// Most tags are literal texts at fixed addresses, so the last (address, line) and its identity are
// remembered. The cache is shared by all threads without a lock. A version number, odd while the
// entry is being replaced, keeps a reader from taking a mixture of two entries (which would put a
// block into another origin's heap); a thread that finds the entry being replaced computes the
// identity itself and leaves the entry alone.
#include "kiln/mem/KMemInternal.h"

namespace {

const uint32_t kT[16] = {
    0x486E26EE, 0xDCAA16B3, 0xE1918EEF, 0x202DAFDB, 0x341C7DC7, 0x1C365303, 0x40EF2D37, 0x65FD5E49,
    0xD6057177, 0x904ECE93, 0x1C38024F, 0x98FD323B, 0xE3061AE7, 0xA39B0FA1, 0x9797F25F, 0xE4444563,
};

// The first four characters of tag, fewer when it is shorter (its terminator included), as one
// comparable word.
void FirstChars(const char *tag, char out[4]) {
  int i = 0;
  for (; i < 4; ++i) {
    out[i] = tag[i];
    if (tag[i] == '\0') break;
  }
  for (++i; i < 4; ++i) out[i] = '\0';
}

template <typename T>
T Load(const T &field) {
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
template <typename T>
void Store(T &field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

}  // namespace

uint32_t KMemTagIdentity(const char *tag, int32_t line) {
  uint32_t a = line == 0 ? 0x7FED7FEDu : (uint32_t)line;
  if (!tag) {
    a = 0;
  } else {
    uint32_t h = 0xEEEEEEEEu;
    for (const unsigned char *x = (const unsigned char *)tag; *x; ++x) {
      a = (a + h) ^ (kT[*x >> 4] - kT[*x & 15]);
      h = *x + 33 * h + a + 3;
    }
    if (a == 0) a = 1;
  }
  uint32_t identity = a & 0x7FFFFFFF;
  return identity ? identity : 1;
}

uint32_t KMemCachedIdentity(const char *tag, int32_t line) {
  if (!tag) return KMemTagIdentity(tag, line);
  char chars[4];
  FirstChars(tag, chars);
  uint32_t word;
  __builtin_memcpy(&word, chars, 4);
  uint32_t version = __atomic_load_n(&g_kmem.cacheVersion, __ATOMIC_ACQUIRE);
  if (!Load(g_kmem.cacheDisabled) && !(version & 1)) {
    const char *cachedTag = Load(g_kmem.cacheTag);
    int32_t cachedLine = Load(g_kmem.cacheLine);
    uint32_t cachedChars = Load(g_kmem.cacheChars);
    uint32_t cachedIdentity = Load(g_kmem.cacheIdentity);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&g_kmem.cacheVersion, __ATOMIC_RELAXED) == version && cachedTag == tag &&
        cachedLine == line) {
      if (cachedChars == word) return cachedIdentity;
      // The same address and line with other characters: the tag lives in a reused buffer, and
      // the cache can no longer be trusted for the rest of the process.
      Store(g_kmem.cacheDisabled, 1);
    }
  }
  uint32_t identity = KMemTagIdentity(tag, line);
  if (!(version & 1) && __atomic_compare_exchange_n(&g_kmem.cacheVersion, &version, version + 1, false,
                                                    __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    Store(g_kmem.cacheTag, tag);
    Store(g_kmem.cacheLine, line);
    Store(g_kmem.cacheChars, word);
    Store(g_kmem.cacheIdentity, identity);
    __atomic_store_n(&g_kmem.cacheVersion, version + 2, __ATOMIC_RELEASE);
  }
  return identity;
}
