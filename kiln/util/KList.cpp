// The intrusive doubly linked list.
#include "kiln/util/KList.h"

static void *EndMarker(KList *list) {
  return (void *)~(uintptr_t)&list->sentinel;
}

static KLink *LinkOfElement(void *element, intptr_t offset) {
  return (KLink *)((char *)element + offset);
}

void KListInit(KList *list) {
  list->linkOffset = 0;
  list->sentinel.prev = &list->sentinel;
  list->sentinel.next = EndMarker(list);
}

void KListDismantle(KList *list) {
  while (!KLinkIsEnd(list->sentinel.next) && list->sentinel.next) {
    KLinkUnlink(LinkOfElement(list->sentinel.next, list->linkOffset));
  }
  KLinkUnlink(&list->sentinel);
}

KLink *KLinkNext(KLink *link, intptr_t offset) {
  if (KLinkIsEnd(link->next)) return (KLink *)~(uintptr_t)link->next;
  if (offset < 0) {
    // link.prev's next holds the address of link's own element, so the distance from that
    // element to link is the offset every element of this list uses.
    offset = (intptr_t)((char *)link - (char *)link->prev->next);
  }
  return LinkOfElement(link->next, offset);
}

void KLinkUnlink(KLink *link) {
  if (!link->prev) return;
  KLink *following = KLinkNext(link, KLIST_DERIVE_OFFSET);
  following->prev = link->prev;
  link->prev->next = link->next;
  link->prev = nullptr;
  link->next = nullptr;
}

void KListInsert(KList *list, void *element, int position, void *reference) {
  // The list takes no null element: putting the sentinel into its own ring would lose the list.
  if (!element) return;
  KLink *link = LinkOfElement(element, list->linkOffset);
  if (link->prev) KLinkUnlink(link);
  KLink *anchor = reference ? LinkOfElement(reference, list->linkOffset) : &list->sentinel;
  if (position == KLIST_INSERT_AFTER) {
    link->prev = anchor;
    link->next = anchor->next;
    KLinkNext(anchor, list->linkOffset)->prev = link;
    anchor->next = element;
  } else {
    KLink *before = anchor->prev;
    link->prev = before;
    link->next = before->next;
    before->next = element;
    anchor->prev = link;
  }
}

KLink *KListLinkOrSentinel(KList *list, KLink *link) {
  return link ? link : &list->sentinel;
}

void *KListFirst(const KList *list) {
  void *next = list->sentinel.next;
  return KLinkIsEnd(next) ? nullptr : next;
}

void *KListNextElement(const KList *list, const void *element) {
  const KLink *link = (const KLink *)((const char *)element + list->linkOffset);
  return KLinkIsEnd(link->next) ? nullptr : link->next;
}
