// Error texts: which table serves a code, the buffer rules, the message-source table's life
// (built once on first use, also under a race, rebuilt after shutdown, and kept out of the way
// when memory for it fails).
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kiln/err/KErr.h"
#include "kiln/err/KErrInternal.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"
#include "ScopedEnv.h"
#include "SystemFacts.h"

namespace {

class KErrTextTest : public ::testing::Test {
 protected:
  void SetUp() override { KErrShutdown(); }
  void TearDown() override {
    KErrTextSetAllocator(nullptr);
    PlatResourceSetTable(nullptr);
    KErrShutdown();
  }

  ScopedEnv locale_{"LC_ALL", "C"};
};

struct TEXTCASE {
  uint32_t code;
  std::string text;
};

// The text of code, and the result; the buffer starts full of 'x' so a missing terminator shows.
std::string Text(uint32_t code, int *result, uint32_t size = 256) {
  std::vector<char> buffer(size + 1, 'x');
  buffer[size] = 0;
  *result = KErrCodeText(code, buffer.data(), size);
  return buffer.data();
}

TEST_F(KErrTextTest, CodesOfTheProgramsFacilitiesComeFromItsTable) {
  const TEXTCASE cases[] = {
      {0x85100081, "Attempt to free a NULL pointer.\r\n"},
      {0x8510006C, "KILN_ERROR_NOT_ARCHIVE\r\n"},
      {0x85100075, "KILN_ERROR_REQUIRES_CODEC\r\n"},
      {0x85100000, "ASSERTION!\r\n"},
      {0x85100085, "The requested game type is temporarily unavailable.\r\n"},
      {0x88780096, "DSERR_BUFFERLOST\r\n"},
      {0x887601C2, "DDERR_SURFACELOST\r\n"},
  };
  for (const TEXTCASE &c : cases) {
    SCOPED_TRACE(c.code);
    int result = 0;
    EXPECT_EQ(Text(c.code, &result), c.text);
    EXPECT_EQ(result, 1);
  }
}

TEST_F(KErrTextTest, OtherCodesComeFromTheSystem) {
  const TEXTCASE cases[] = {
      {ERROR_FILE_NOT_FOUND, SystemText(ERROR_FILE_NOT_FOUND)},
      {ERROR_ACCESS_DENIED, SystemText(ERROR_ACCESS_DENIED)},
      {ERROR_NOT_ENOUGH_MEMORY, SystemText(ERROR_NOT_ENOUGH_MEMORY)},
  };
  for (const TEXTCASE &c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_NE(c.text, "");  // the system has a text for each
    int result = 0;
    EXPECT_EQ(Text(c.code, &result), c.text);
    EXPECT_EQ(result, 1);
  }
}

// Numbers that the table lacks, in the facilities it serves, get no text at all: the system's
// texts are not asked, so 0x85100002 does not turn into the text of 2.
TEST_F(KErrTextTest, AServedFacilityWithoutTheRowHasNoText) {
  for (uint32_t code : {0x85100082u, 0x85100002u, 0x8510FFFFu, 0x88760001u, 0x88780000u}) {
    SCOPED_TRACE(code);
    int result = 1;
    KErrSetCode(0);
    EXPECT_EQ(Text(code, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(KErrGetCode(), ERROR_MR_MID_NOT_FOUND);
  }
}

TEST_F(KErrTextTest, BufferRules) {
  char untouched[4] = "abc";
  KErrSetCode(0);
  EXPECT_EQ(KErrCodeText(0x85100081, untouched, 0), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  EXPECT_STREQ(untouched, "abc");
  KErrSetCode(0);
  EXPECT_EQ(KErrCodeText(0x85100081, nullptr, 256), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);

  const std::string text = "Attempt to free a NULL pointer.\r\n";
  const uint32_t length = static_cast<uint32_t>(text.size());
  int result = 1;
  KErrSetCode(0);
  EXPECT_EQ(Text(0x85100081, &result, length), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(KErrGetCode(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(Text(0x85100081, &result, length + 1), text);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Text(ERROR_FILE_NOT_FOUND, &result, 1), "");
  EXPECT_EQ(result, 0);
}

TEST_F(KErrTextTest, TheTableIsBuiltOnFirstUseAndAgainAfterShutdown) {
  KERRTEXTSTATE before;
  KErrTextGetState(&before);
  EXPECT_EQ(before.entryCount, 0u);

  int result = 0;
  Text(0x8510006C, &result);
  KERRTEXTSTATE built;
  KErrTextGetState(&built);
  EXPECT_EQ(built.tableBuilds, before.tableBuilds + 1);
  ASSERT_EQ(built.entryCount, 3u);
  EXPECT_EQ(built.facilities[0], 0x510);
  EXPECT_EQ(built.facilities[1], 0x876);
  EXPECT_EQ(built.facilities[2], 0x878);

  Text(ERROR_FILE_NOT_FOUND, &result);
  KERRTEXTSTATE again;
  KErrTextGetState(&again);
  EXPECT_EQ(again.tableBuilds, built.tableBuilds);
  EXPECT_EQ(again.lockCreations, built.lockCreations);

  EXPECT_EQ(KErrShutdown(), 1);
  EXPECT_EQ(KErrShutdown(), 1);
  EXPECT_EQ(Text(0x88780096, &result), "DSERR_BUFFERLOST\r\n");
  KERRTEXTSTATE rebuilt;
  KErrTextGetState(&rebuilt);
  EXPECT_EQ(rebuilt.tableBuilds, built.tableBuilds + 1);
  EXPECT_EQ(rebuilt.lockCreations, built.lockCreations + 1);
  EXPECT_EQ(rebuilt.entryCount, 3u);
}

TEST_F(KErrTextTest, ThreadsRacingToTheFirstLookupBuildOneTable) {
  const TEXTCASE cases[] = {
      {0x85100081, "Attempt to free a NULL pointer.\r\n"},
      {0x887601C2, "DDERR_SURFACELOST\r\n"},
      {0x88780096, "DSERR_BUFFERLOST\r\n"},
      {ERROR_FILE_NOT_FOUND, SystemText(ERROR_FILE_NOT_FOUND)},
  };
  const int threadCount = 8;
  // Each round starts from a module that has neither lock nor table.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    KERRTEXTSTATE before;
    KErrTextGetState(&before);
    KErrShutdown();

    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    std::vector<std::string> texts(threadCount);
    std::vector<int> results(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&, t] {
        ++waiting;
        while (!go.load()) std::this_thread::yield();
        texts[t] = Text(cases[t % 4].code, &results[t]);
      });
    }
    while (waiting.load() != threadCount) std::this_thread::yield();
    go = true;
    for (std::thread &thread : threads) thread.join();

    for (int t = 0; t < threadCount; ++t) {
      EXPECT_EQ(texts[t], cases[t % 4].text);
      EXPECT_EQ(results[t], 1);
    }
    KERRTEXTSTATE after;
    KErrTextGetState(&after);
    EXPECT_EQ(after.lockCreations, before.lockCreations + 1);
    EXPECT_EQ(after.tableBuilds, before.tableBuilds + 1);
    EXPECT_EQ(after.entryCount, 3u);
  }
}

std::atomic<int> s_allocationsLeft{0};

void *LimitedAllocator(size_t size) {
  if (s_allocationsLeft.fetch_sub(1) <= 0) return nullptr;
  return malloc(size);
}

// Whichever entry the allocation fails at, the lookup still serves the program's facilities,
// keeps no half-built table (the sanitizer's leak check sees any entry left behind), and
// builds the whole table once memory is back.
TEST_F(KErrTextTest, NoMemoryForTheTableLeavesTheTextsAvailable) {
  KErrTextSetAllocator(LimitedAllocator);
  for (int allowed = 0; allowed < 3; ++allowed) {
    SCOPED_TRACE(allowed);
    s_allocationsLeft = allowed;
    KERRTEXTSTATE before;
    KErrTextGetState(&before);
    int result = 0;
    EXPECT_EQ(Text(0x8510006C, &result), "KILN_ERROR_NOT_ARCHIVE\r\n");
    EXPECT_EQ(result, 1);
    s_allocationsLeft = 0;
    EXPECT_EQ(Text(0x887601C2, &result), "DDERR_SURFACELOST\r\n");
    EXPECT_EQ(Text(ERROR_FILE_NOT_FOUND, &result), SystemText(ERROR_FILE_NOT_FOUND));
    KErrSetCode(0);
    EXPECT_EQ(Text(0x85100082, &result), "");
    EXPECT_EQ(KErrGetCode(), ERROR_MR_MID_NOT_FOUND);
    KERRTEXTSTATE after;
    KErrTextGetState(&after);
    EXPECT_EQ(after.entryCount, 0u);
    EXPECT_EQ(after.tableBuilds, before.tableBuilds);
  }

  KErrTextSetAllocator(nullptr);
  int result = 0;
  EXPECT_EQ(Text(0x88780096, &result), "DSERR_BUFFERLOST\r\n");
  KERRTEXTSTATE state;
  KErrTextGetState(&state);
  EXPECT_EQ(state.entryCount, 3u);
}

// The fatal report looks texts up while it holds the module lock.
TEST_F(KErrTextTest, TheModuleLockIsRecursive) {
  KErrLockEnter();
  KErrLockEnter();
  int result = 0;
  EXPECT_EQ(Text(0x8510007F, &result), "A resource handle was obtained but never released.\r\n");
  KErrLockLeave();
  KErrLockLeave();

  std::string fromOther;
  std::thread other([&] {
    int otherResult = 0;
    fromOther = Text(0x8510006C, &otherResult);
  });
  other.join();
  EXPECT_EQ(fromOther, "KILN_ERROR_NOT_ARCHIVE\r\n");
}

}  // namespace
