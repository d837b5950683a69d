// The index of a heap's last free list, and what the manager notes beside each heap.
//
// The placement rule walks the list of class 8 (every free block of 256 bytes or more) from its
// head, and the blocks it takes in turn as its best are: the earliest block in list order whose
// total is at least the wanted total t; then the earliest after it whose total lies in [t, the
// previous best's total); and so on, until one is close enough or none is left. A tree over the
// blocks' places in the list that holds the smallest and the largest total under each node finds
// each of those blocks without walking the blocks between them. The list itself, in the block
// headers, stays exactly as it is; the index only mirrors it.
//
// A place is a leaf of the tree. The list's head has the lowest place in use, and a push at the
// head takes the place below it, so the places stay in list order; a block taken out leaves an
// empty leaf behind, and its neighbours in the list are linked past it (the link that pointed at
// it is then found at once). Whatever reorders the list (the coalescing walk, an emptied heap) marks the
// index stale, and the next search rebuilds it from the list, with room below the head for as many
// pushes again as the list holds, so that the rebuilds cost the list's length now and then.
//
// Nothing here may come from a heap (the index would change the heaps it describes), nor from the
// window (it would move every later region): the memory is the platform's, mapped aside. Every
// function runs under the lock of the heap's bucket.
#pragma once
#include <stdint.h>
#include <string.h>

#include "kiln/mem/KMemInternal.h"

struct KMEMINDEXNODE {
  uint16_t lowest;   // the smallest total under the node, 0xFFFF when it holds no block
  uint16_t highest;  // the largest total under the node, 0 when it holds no block
};

struct KMEMINDEX {
  uint64_t bytes;         // of the mapping that holds this record and its arrays
  uint32_t capacity;      // leaves, a power of two
  uint32_t head;          // the lowest place ever given out since the last rebuild
  uint32_t first;         // the place of the list's first block, or KMEM_NO_PLACE
  uint32_t valid;         // 0 once the list changed in a way the index does not follow
  KMEMINDEXNODE *nodes;   // 1-based, leaves at capacity + place
  KMEMOFS *block;         // per leaf: the block at that place
  uint32_t *before;       // per leaf: the place of the block before it in the list
  uint32_t *after;        // per leaf: the place of the block after it in the list
};

constexpr uint32_t KMEM_NO_PLACE = 0xFFFFFFFFu;

// What the manager notes beside a heap, found by the heap's 64 KiB slot in the window.
struct KMEMHEAPNOTE {
  KMEMINDEX *index;
  // 1 while the free lists are exactly what a coalescing walk would make of them: set by the walk,
  // cleared by every push.
  uint32_t walked;
  uint32_t spare;
};

// One note per slot of the window, mapped aside when the manager starts (pages it never touches
// take no memory).
extern KMEMHEAPNOTE *g_kmemNotes;

inline KMEMHEAPNOTE &KMemNoteOf(const HEAPREC *heap) {
  return g_kmemNotes[KMemOffsetOf(heap) >> 16];
}

// The index of heap's list 8 marked stale: the list changed as a whole.
inline void KMemIndexForget(HEAPREC *heap) {
  KMEMINDEX *index = KMemNoteOf(heap).index;
  if (index) index->valid = 0;
}

// Gives the index's memory back (the heap is released).
inline void KMemIndexRelease(HEAPREC *heap) {
  KMEMHEAPNOTE &note = KMemNoteOf(heap);
  if (note.index) PlatVmUnmapAside(note.index, note.index->bytes);
  note.index = nullptr;
  note.walked = 0;
}

// Follows a push of block at the head of list 8.
void KMemIndexPushed(HEAPREC *heap, BLOCKHDR *block);

// Finds the block of list 8 the placement rule takes for total: *best (null when no block is large
// enough) and *link, what points at it in the list. Returns 0, leaving the walk to the caller,
// when the index cannot be had (its memory is refused); then *place is meaningless.
int KMemIndexFind(HEAPREC *heap, uint32_t total, BLOCKHDR **best, KMEMOFS **link, uint32_t *place);

// Follows the removal of the block at place (found by KMemIndexFind) from list 8.
void KMemIndexTaken(HEAPREC *heap, uint32_t place);
