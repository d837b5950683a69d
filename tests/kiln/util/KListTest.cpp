// The intrusive list: order after each insertion and unlinking, and the sentinel's invariants.
#include <gtest/gtest.h>

#include <string>

#include "kiln/util/KList.h"

namespace {

// Drives the intrusive list through insertion, unlinking, moving and dismantling with four items
// named A to D. The tests build a list from the fixture's items, change it, then compare the names
// that Order gathers along the next values and let ExpectConsistent follow the prev values against
// them. The two directions hold different things: next is the address of an element, prev the
// address of a link.
struct ITEM {
  KLink link;  // first, as every element type places it
  char name;
};

// The names of the list's elements, front to back, walked through the raw next values.
std::string Order(const KList &list) {
  std::string names;
  // The sentinel is no ITEM, so the end test has to come before the cast.
  for (void *next = list.sentinel.next; !KLinkIsEnd(next);
       next = static_cast<ITEM *>(next)->link.next) {
    names += static_cast<ITEM *>(next)->name;
  }
  return names;
}

// Every link's prev leads back to it; the last link ends the list and is the sentinel's prev.
void ExpectConsistent(KList &list) {
  KLink *previous = &list.sentinel;
  for (void *next = list.sentinel.next; !KLinkIsEnd(next);
       next = static_cast<ITEM *>(next)->link.next) {
    ITEM *item = static_cast<ITEM *>(next);
    EXPECT_EQ(item->link.prev, previous);
    previous = &item->link;
  }
  // On an empty list the loop never runs and previous is still the sentinel, so its prev must be
  // itself.
  EXPECT_EQ(list.sentinel.prev, previous);
}

class KListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KListInit(&list);
    // Null links mark an item as unlinked. KListInsert first takes a linked element out of its
    // list, so stale links must not survive a fresh start.
    for (int i = 0; i < 4; ++i) items[i] = ITEM{{nullptr, nullptr}, (char)('A' + i)};
  }
  ITEM &A() { return items[0]; }
  ITEM &B() { return items[1]; }
  ITEM &X() { return items[2]; }
  KList list;
  ITEM items[4];
};

}  // namespace

TEST_F(KListTest, EmptyListPointsAtItself) {
  EXPECT_EQ(list.sentinel.prev, &list.sentinel);
  EXPECT_TRUE(KLinkIsEnd(list.sentinel.next));
  EXPECT_EQ(KListFirst(&list), nullptr);
}

TEST_F(KListTest, InsertionOrders) {
  // With no reference the position is relative to the sentinel: after it is the front (CAB),
  // before it is the back (ABC). With B as the reference, before gives ACB and after gives ABC.
  struct Case {
    int position;
    bool referenceB;  // false: no reference
    const char *expected;
  } cases[] = {
      {KLIST_INSERT_AFTER, false, "CAB"},
      {KLIST_INSERT_BEFORE, false, "ABC"},
      {KLIST_INSERT_BEFORE, true, "ACB"},
      {KLIST_INSERT_AFTER, true, "ABC"},
      {0, false, "ABC"},  // any position but after counts as before
  };
  for (const Case &c : cases) {
    // Called by hand because gtest runs it once per test, not once per case.
    SetUp();
    KListInsert(&list, &A(), KLIST_INSERT_BEFORE, nullptr);
    KListInsert(&list, &B(), KLIST_INSERT_BEFORE, nullptr);
    KListInsert(&list, &X(), c.position, c.referenceB ? &B() : nullptr);
    EXPECT_EQ(Order(list), c.expected) << c.position << " " << c.referenceB;
    ExpectConsistent(list);
  }
  // Before B and after A give the same order.
  SetUp();
  KListInsert(&list, &A(), KLIST_INSERT_BEFORE, nullptr);
  KListInsert(&list, &B(), KLIST_INSERT_BEFORE, nullptr);
  KListInsert(&list, &X(), KLIST_INSERT_AFTER, &A());
  EXPECT_EQ(Order(list), "ACB");
  ExpectConsistent(list);
}

TEST_F(KListTest, UnlinkingTheOnlyElementEmptiesTheList) {
  KListInsert(&list, &A(), KLIST_INSERT_AFTER, nullptr);
  KLinkUnlink(&A().link);
  EXPECT_EQ(list.sentinel.prev, &list.sentinel);
  EXPECT_TRUE(KLinkIsEnd(list.sentinel.next));
  EXPECT_EQ(A().link.prev, nullptr);
  EXPECT_EQ(A().link.next, nullptr);
  KLinkUnlink(&A().link);  // not linked: nothing happens
  EXPECT_EQ(A().link.prev, nullptr);
  EXPECT_TRUE(KLinkIsEnd(list.sentinel.next));
}

TEST_F(KListTest, UnlinkingFromTheMiddleAndTheEnds) {
  const char *expected[] = {"BC", "AC", "AB"};
  for (int victim = 0; victim < 3; ++victim) {
    KListInit(&list);
    for (int i = 0; i < 3; ++i) {
      // The last round left these links set, while KListInit has just emptied the list they refer
      // to. Clearing them keeps the insertion from unlinking through them.
      items[i].link = {nullptr, nullptr};
      KListInsert(&list, &items[i], KLIST_INSERT_BEFORE, nullptr);
    }
    KLinkUnlink(&items[victim].link);
    EXPECT_EQ(Order(list), expected[victim]);
    ExpectConsistent(list);
  }
}

TEST_F(KListTest, InsertingALinkedElementMovesIt) {
  KList other;
  KListInit(&other);
  ITEM &y = items[3];
  KListInsert(&list, &A(), KLIST_INSERT_BEFORE, nullptr);
  KListInsert(&list, &B(), KLIST_INSERT_BEFORE, nullptr);
  KListInsert(&list, &X(), KLIST_INSERT_BEFORE, nullptr);
  KListInsert(&other, &y, KLIST_INSERT_BEFORE, nullptr);

  // ABC becomes BCA: A leaves the front before it joins the back, so it is never in the list
  // twice.
  KListInsert(&list, &A(), KLIST_INSERT_BEFORE, nullptr);  // within the same list
  EXPECT_EQ(Order(list), "BCA");
  // X goes to the front of other, ahead of D, and the list it left must close up to BA.
  KListInsert(&other, &X(), KLIST_INSERT_AFTER, nullptr);  // into another
  EXPECT_EQ(Order(list), "BA");
  EXPECT_EQ(Order(other), "CD");
  ExpectConsistent(list);
  ExpectConsistent(other);

  KListInsert(&list, nullptr, KLIST_INSERT_AFTER, nullptr);  // no element: no change
  EXPECT_EQ(Order(list), "BA");
  ExpectConsistent(list);
}

TEST_F(KListTest, NextLinkWrapsThroughTheSentinel) {
  KListInsert(&list, &A(), KLIST_INSERT_BEFORE, nullptr);
  KListInsert(&list, &B(), KLIST_INSERT_BEFORE, nullptr);
  EXPECT_EQ(KLinkNext(&list.sentinel, 0), &A().link);
  EXPECT_EQ(KLinkNext(&A().link, KLIST_DERIVE_OFFSET), &B().link);
  // At link level the step after the last element is the sentinel; KListNextElement gives null
  // there instead.
  EXPECT_EQ(KLinkNext(&B().link, 0), &list.sentinel);
  EXPECT_EQ(KListLinkOrSentinel(&list, nullptr), &list.sentinel);
  EXPECT_EQ(KListLinkOrSentinel(&list, &B().link), &B().link);
  EXPECT_EQ(KListFirst(&list), &A());
  EXPECT_EQ(KListNextElement(&list, &A()), &B());
  EXPECT_EQ(KListNextElement(&list, &B()), nullptr);
}

TEST_F(KListTest, LinksAwayFromTheElementStartDeriveTheirOffset) {
  // The payload moves the link off the element's start: with 4-byte ints and 8-byte pointers it
  // lies at offset 16.
  struct LATE {
    int payload[3];
    KLink link;
  } first{}, second{};
  KList late;
  KListInit(&late);
  // Set before the first insertion, because next values are element addresses and need this offset
  // to lead to a link.
  late.linkOffset = offsetof(LATE, link);
  KListInsert(&late, &first, KLIST_INSERT_BEFORE, nullptr);
  KListInsert(&late, &second, KLIST_INSERT_BEFORE, nullptr);
  EXPECT_EQ(KLinkNext(&first.link, KLIST_DERIVE_OFFSET), &second.link);
  KLinkUnlink(&first.link);  // finds its follower by the derived offset
  EXPECT_EQ(second.link.prev, &late.sentinel);
  EXPECT_EQ(late.sentinel.next, &second);
}

TEST_F(KListTest, DismantlingClearsEveryLink) {
  KListInsert(&list, &A(), KLIST_INSERT_BEFORE, nullptr);
  KListInsert(&list, &B(), KLIST_INSERT_BEFORE, nullptr);
  KListDismantle(&list);
  EXPECT_EQ(A().link.prev, nullptr);
  EXPECT_EQ(B().link.next, nullptr);
  // Unlike an empty list, whose sentinel points at itself, a dismantled one has null here.
  EXPECT_EQ(list.sentinel.prev, nullptr);
  EXPECT_EQ(list.sentinel.next, nullptr);
  KLinkUnlink(&A().link);  // an owner that unlinks again later is harmless
}
