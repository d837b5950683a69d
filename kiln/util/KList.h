// The intrusive doubly linked list.
//
// A KLink lives inside each element, so linking and unlinking never allocate and take constant
// time. The list head holds a sentinel link. A link's prev is the link before it (another
// element's link or the sentinel); its next is the next element itself, not its link, or the end
// marker: the bitwise complement of the sentinel's address. User-space addresses never have the
// top bit set, so a next value with the top bit set is the end marker. A link is in a list
// exactly when its prev is not null. Lists have no lock of their own: each is guarded by the lock
// of the module that owns it, and the list never owns (allocates or frees) its elements.
#pragma once
#include <stdint.h>

struct KLink {
  KLink *prev;  // null when not in a list
  void *next;   // the next element, or the end marker; null when not in a list
};

struct KList {
  intptr_t linkOffset;  // from an element's start to its KLink; negative: derive from a neighbour
  KLink sentinel;
};

constexpr int KLIST_INSERT_AFTER = 1;
constexpr int KLIST_INSERT_BEFORE = 2;

// Passed to KLinkNext to derive the offset from the link's own neighbour.
constexpr intptr_t KLIST_DERIVE_OFFSET = -1;

// Makes list empty with link offset 0: the sentinel's prev is itself, its next the end marker.
void KListInit(KList *list);

// Unlinks every element from the front (their links are cleared, the elements left to their
// owners), then takes the sentinel out of its own ring and clears it. For process exit.
void KListDismantle(KList *list);

// True when next is an end marker rather than an element.
inline bool KLinkIsEnd(const void *next) {
  return (intptr_t)next < 0;
}

// The link that follows link: the sentinel when link is the last, else the next element's link at
// offset from its start (KLIST_DERIVE_OFFSET: the distance of link from its own element's start).
KLink *KLinkNext(KLink *link, intptr_t offset);

// Takes link out of its list; a link that is not in a list is left as it is.
void KLinkUnlink(KLink *link);

// Places element into list after (KLIST_INSERT_AFTER) or before (any other position) reference;
// with no reference, after means first and before means last. An element already in a list, this
// one or another, is moved. A null element changes nothing. The list's link offset must be fixed.
void KListInsert(KList *list, void *element, int position, void *reference);

// link itself, or the list's sentinel when link is null.
KLink *KListLinkOrSentinel(KList *list, KLink *link);

// The first element, or null in an empty list; the element after element, or null after the last.
void *KListFirst(const KList *list);
void *KListNextElement(const KList *list, const void *element);

// A list head that is initialised before the program's entry point and dismantled at normal
// process exit: the form of every module-level list.
struct KListStatic : KList {
  KListStatic() { KListInit(this); }
  ~KListStatic() { KListDismantle(this); }
  KListStatic(const KListStatic &) = delete;
  KListStatic &operator=(const KListStatic &) = delete;
};
