// The index of a heap's last free list, and what the manager notes beside each heap.
//
// The placement rule walks the list of class 8 (every free block of 256 bytes or more) from its
// head, and the blocks it takes in turn as its best are: the earliest block in list order whose
// total is at least the wanted total t; then the earliest after it whose total lies in [t, the
// previous best's total); and so on, until one is close enough or none is left. Every block whose
// total lies in [t, the previous best's total) comes after the previous best (that one was the
// earliest of a wider range), so each next best is simply the earliest block of a range of
// totals, and among blocks of one total the earliest: a tree over the totals that holds, under
// each node, the earliest place of any block there answers each step in one pass up the tree.
// The list itself, in the block headers, stays exactly as it is; the index only mirrors it.
//
// A place is a number in list order. The list's head has the lowest place in use, and a push at
// the head takes the place below it; a block taken out leaves its place unused, and its
// neighbours in the list are linked past it (the link that pointed at it is then found at once).
// The blocks of one total form a chain from the earliest to the latest, so that a push puts its
// block first and a take (always of the earliest of its total) the next one. A push that finds
// no room below the head renumbers the places from the index's own arrays, leaving room for as
// many pushes again as the list holds, so that the renumbering costs the list's length now and
// then and never reads the heap. Whatever reorders the list (the coalescing walk, an emptied
// heap) marks the index stale, and the next search reads it again from the list.
//
// Nothing here may come from a heap (the index would change the heaps it describes), nor from the
// window (it would move every later region): the memory is the platform's, mapped aside. Every
// function runs under the lock of the heap's bucket.
#pragma once
#include <stdint.h>
#include <string.h>

#include "kiln/mem/KMemInternal.h"

// Totals are multiples of 8 below 65,536: a leaf of the tree for each.
constexpr uint32_t KMEM_INDEX_TOTALS = 0x10000 / 8;

struct KMEMINDEX {
  uint64_t bytes;         // of the mapping that holds this record and its arrays
  uint32_t capacity;      // places
  uint32_t head;          // the lowest place ever given out since the last rebuild
  uint32_t first;         // the place of the list's first block, or KMEM_NO_PLACE
  uint32_t valid;         // 0 once the list changed in a way the index does not follow
  uint32_t count;         // blocks indexed
  // 1-based, the leaf of total t at KMEM_INDEX_TOTALS + t / 8: the earliest place under the node,
  // stored inverted (~place), so that the earliest is the largest and 0 means no block at all,
  // as fresh pages read.
  uint32_t *earliest;
  KMEMOFS *block;         // per place: the block there, 0 once taken
  uint32_t *before;       // per place: the place of the block before it in the list
  uint32_t *after;        // per place: the place of the block after it in the list
  uint32_t *sameTotal;    // per place: the next later place of a block of the same total
  uint16_t *total;        // per place: the block's total when it was indexed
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
