// Telling AddressSanitizer which bytes of our own heaps may be touched.
//
// The memory manager carves its blocks out of its own regions, where the sanitizer sees no
// allocations. Under a sanitizer build it marks free blocks and unused slack poisoned, so that a
// use after free inside our heaps is caught; in every other build these calls compile to nothing.
#pragma once
#include <stddef.h>

// GCC says __SANITIZE_ADDRESS__; clang, before version 16, only answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define PLAT_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAT_ASAN_BUILD 1
#endif
#endif

#if defined(PLAT_ASAN_BUILD)
#define PLAT_ASAN 1
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
inline void PlatPoison(const void *address, size_t size) {
  __asan_poison_memory_region(address, size);
}
inline void PlatUnpoison(const void *address, size_t size) {
  __asan_unpoison_memory_region(address, size);
}
// The manager's blocks hold pointers to what the system's allocator gave (an archive's lock and
// event, say), and the leak checker looks for pointers only where it knows memory lies: the
// window is one of those places, so that an object reached only through a block is no leak.
// The checker reads only the window's pages that are mapped readable.
inline void PlatSanitizerRootRegion(const void *address, size_t size) {
  __lsan_register_root_region(address, size);
}
// Functions that read the manager's own headers, which may lie in poisoned bytes.
#define PLAT_NO_ASAN __attribute__((no_sanitize_address))
#else
#define PLAT_ASAN 0
inline void PlatPoison(const void *, size_t) {}
inline void PlatUnpoison(const void *, size_t) {}
inline void PlatSanitizerRootRegion(const void *, size_t) {}
#define PLAT_NO_ASAN
#endif
