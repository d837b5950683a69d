// The worker's choice among queued requests, called directly under the module lock with a fixed
// tick count: the forward sweep with its window one sector back, the other archives and disk
// files behind it, deadlines across the tick count's wrap, the cap on reads a caller waits for,
// the pieces of one read kept in order, and the later of equal candidates winning.
#include "KArchiveWorkerSupport.h"

namespace {

// Runs a table of small queues through KArchivePickRequest and checks its three answers: the best
// request by position, the most urgent by deadline, and the delay until that one is due. The
// fixture replaces the module's clock with Tick, so g_tick decides what "now" is in each case. The
// test queues real requests on two archives and a disk file, then overwrites their positions and
// deadlines with the table's values. Each case removes its requests before the next begins, so
// cases do not affect one another.
constexpr uint32_t kNow = 0x10000;
// No wrap here: the sum is 0x8000FFFF. At kNow such a request is 0x7FFFFFFF ms away, the delay
// expected wherever nothing is nearer.
constexpr uint32_t kFar = kNow + 0x7FFFFFFF;  // the deadline of a read nobody waits for

// One queued request: on archive 'A' (4096-byte sectors), 'B' (8192) or the disk file 'D'.
struct QUEUED {
  char on;
  uint32_t position;
  uint32_t deadline;
  // Brings the request's delay down to 1000 ms when its deadline is further off; a nearer deadline
  // stands.
  bool waited;
  // Requests with the same non-zero number are pieces of one read, and a piece can't be chosen
  // while the one before it is queued.
  int group;  // 0: none
};

struct PICKCASE {
  const char *what;
  // 'D' and 0 both reach the picker as a null archive, so the first choice of all behaves like one
  // made after a disk file.
  char last;  // the archive of the last request taken, 'D' or 0 for none (a disk file)
  uint32_t lastPosition;
  uint32_t now;
  std::vector<QUEUED> queue;
  int best;    // index into queue, -1 for none
  int urgent;  // the same
  // Milliseconds until urgent is due, 0 when its deadline has been reached, and 0xFFFFFFFF for an
  // empty queue.
  uint32_t delay;
};

// Queue order matters, since the later of equal candidates wins. The window starts one sector
// before lastPosition: on 'A' at 100000 that is 100000 - 4096 = 95904, so a request at 95904 is
// the nearest ahead while 95903 is already behind. On 'B' at 20000 it is 20000 - 8192 = 11808.
// Delays are differences modulo 2^32: from 0xFFFFFF00 to 0x00000100 is 0x200. Changing kNow, a
// sector size or the order of a queue changes the expected indexes and delays.
const PICKCASE kCases[] = {
    {"an empty queue", 'A', 0, kNow, {}, -1, -1, 0xFFFFFFFF},
    {"equal scores and delays: the later wins", 'A', 0, kNow,
     {{'A', 5000, kFar, false, 0}, {'A', 5000, kFar, false, 0}}, 1, 1, 0x7FFFFFFF},
    {"ahead of the window: the nearest, the window's own start included", 'A', 100000, kNow,
     {{'A', 200000, kFar, false, 0}, {'A', 95904, kFar, false, 0}, {'A', 95903, kFar, false, 0}},
     1, 2, 0x7FFFFFFF},
    {"all behind the window: from the archive's start", 'A', 100000, kNow,
     {{'A', 95903, kFar, false, 0}, {'A', 10, kFar, false, 0}}, 1, 1, 0x7FFFFFFF},
    {"behind the window still before another archive", 'A', 100000, kNow,
     {{'A', 10, kFar, false, 0}, {'B', 0, kFar, false, 0}}, 0, 1, 0x7FFFFFFF},
    {"a last position of one sector leaves no window", 'A', 4096, kNow,
     {{'A', 1, kFar, false, 0}, {'A', 0, kFar, false, 0}}, 1, 1, 0x7FFFFFFF},
    {"one byte more opens it", 'A', 4097, kNow,
     {{'A', 1, kFar, false, 0}, {'A', 0, kFar, false, 0}}, 0, 1, 0x7FFFFFFF},
    {"no window within the first of the request's own archive's sectors", 'B', 5000, kNow,
     {{'B', 0, kFar, false, 0}, {'B', 904, kFar, false, 0}}, 0, 1, 0x7FFFFFFF},
    {"the window lies one of the request's own archive's sectors back", 'B', 20000, kNow,
     {{'B', 11808, kFar, false, 0}, {'B', 30000, kFar, false, 0}, {'B', 11807, kFar, false, 0}},
     0, 2, 0x7FFFFFFF},
    {"another archive scores 0xFFFFFFFE: a tie with the later", 'A', 0, kNow,
     {{'B', 7, kFar, false, 0}, {'A', 0xFFFFFFFE, kFar, false, 0}}, 1, 1, 0x7FFFFFFF},
    {"another archive scores 0xFFFFFFFE: a tie with the earlier", 'A', 0, kNow,
     {{'A', 0xFFFFFFFE, kFar, false, 0}, {'B', 7, kFar, false, 0}}, 1, 1, 0x7FFFFFFF},
    {"another archive scores 0xFFFFFFFE: below 0xFFFFFFFF", 'A', 0, kNow,
     {{'B', 7, kFar, false, 0}, {'A', 0xFFFFFFFF, kFar, false, 0}}, 0, 1, 0x7FFFFFFF},
    {"a disk file after an archive scores 0xFFFFFFFE: a tie with the later", 'A', 0, kNow,
     {{'D', 0, kFar, false, 0}, {'A', 0xFFFFFFFE, kFar, false, 0}}, 1, 1, 0x7FFFFFFF},
    {"a disk file after an archive scores 0xFFFFFFFE: a tie with the earlier", 'A', 0, kNow,
     {{'A', 0xFFFFFFFE, kFar, false, 0}, {'D', 0, kFar, false, 0}}, 1, 1, 0x7FFFFFFF},
    {"after a disk file, disk files sweep and archives come after", 'D', 100, kNow,
     {{'D', 150, kFar, false, 0}, {'D', 50, kFar, false, 0}, {'A', 0, kFar, false, 0}}, 1, 2, 0x7FFFFFFF},
    {"the first choice: every archive is another", 0, 0, kNow,
     {{'A', 0, kFar, false, 0}, {'D', 900, kFar, false, 0}, {'B', 0, kFar, false, 0}}, 1, 2, 0x7FFFFFFF},
    {"a deadline passed or reached is due now", 'A', 0, kNow,
     {{'A', 0, kNow + 300, false, 0}, {'A', 0, kNow - 5, false, 0}, {'A', 0, kFar, false, 0}},
     2, 1, 0},
    {"a deadline reached exactly", 'A', 0, kNow, {{'A', 0, kNow, false, 0}, {'A', 0, kNow + 1, false, 0}},
     1, 0, 0},
    {"a deadline ahead across the wrap", 'A', 0, 0xFFFFFF00, {{'A', 0, 0x00000100, false, 0}}, 0, 0, 0x200},
    {"a deadline passed across the wrap", 'A', 0, 0x00000100, {{'A', 0, 0xFFFFFF00, false, 0}}, 0, 0, 0},
    {"a deadline half the range behind counts as ahead", 'A', 0, kNow,
     {{'A', 0, kNow - 0x7FFFFFFF, false, 0}}, 0, 0, 0x80000001},
    {"a waited-for read is due within 1000 ms", 'A', 0, kNow, {{'A', 0, kFar, true, 0}}, 0, 0, 1000},
    {"a deadline within 999 ms beats a waited-for read", 'A', 0, kNow,
     {{'A', 0, kFar, true, 0}, {'A', 0, kNow + 999, false, 0}, {'A', 0, kFar, false, 0}}, 2, 1, 999},
    {"1000 ms against a waited-for read: the later", 'A', 0, kNow,
     {{'A', 0, kNow + 1000, false, 0}, {'A', 0, kFar, true, 0}}, 1, 1, 1000},
    {"1001 ms loses to a waited-for read", 'A', 0, kNow,
     {{'A', 0, kFar, true, 0}, {'A', 0, kNow + 1001, false, 0}}, 1, 0, 1000},
    {"the cap never delays a read that is due", 'A', 0, kNow,
     {{'A', 0, kNow - 1, true, 0}, {'A', 0, kFar, true, 0}}, 1, 0, 0},
    {"of waited-for reads the latest queued", 'A', 0, kNow,
     {{'A', 10, kFar, true, 0}, {'A', 20, kFar, true, 0}, {'A', 30, kFar, false, 0}}, 0, 1, 1000},
    {"a piece waits for the piece before it", 'A', 0, kNow,
     {{'A', 9000, kFar, false, 1}, {'A', 100, kNow, true, 1}}, 0, 0, 0x7FFFFFFF},
    {"only the piece just before it counts", 'A', 0, kNow,
     {{'A', 9000, kFar, false, 1}, {'A', 500, kFar, false, 2}, {'A', 100, kFar, false, 1}}, 2, 2, 0x7FFFFFFF},
    {"requests without a group never wait", 'A', 0, kNow,
     {{'A', 9000, kFar, false, 0}, {'A', 100, kFar, false, 0}}, 1, 1, 0x7FFFFFFF},
};

// Set anew for each case, before its requests are queued.
uint32_t g_tick = kNow;
uint32_t Tick(void) {
  return g_tick;
}

class KArchiveWorkerPick : public KArchiveFixture {
 protected:
  void SetUp() override {
    KArchiveFixture::SetUp();
    KArchiveSetWorkerSeam(Tick, nullptr);
  }
  void TearDown() override {
    // The base class shuts the module down first, so Tick stays its clock until nothing is left
    // running.
    KArchiveFixture::TearDown();
    KArchiveSetWorkerSeam(nullptr, nullptr);
  }
};

}  // namespace

TEST_F(KArchiveWorkerPick, TheChoiceAmongQueuedRequests) {
  // Neither archive is read ahead, so no worker takes what the cases queue.
  RXAOPTIONS large;
  // Sectors are 512 bytes shifted left by this, so 512 << 4 = 8192, twice those of the other
  // archive. The differing sizes show whose sector the window is measured with.
  large.sectorShift = 4;
  ARCHIVEREC *a = Open({{"a", Pattern(100, 1)}}, {}, 0, "a.rxa");
  ARCHIVEREC *b = Open({{"b", Pattern(100, 2)}}, large, 0, "b.rxa");
  ASSERT_TRUE(a && b);
  // The positions in the table are worked out from these two sizes, so a changed default must stop
  // the test here.
  ASSERT_EQ(a->sectorSize, 4096u);
  ASSERT_EQ(b->sectorSize, 8192u);
  FILEREC *fa = nullptr, *fb = nullptr, *fd = nullptr;
  ASSERT_TRUE(KArchiveOpenFile(a, "a", 0, &fa));
  ASSERT_TRUE(KArchiveOpenFile(b, "b", 0, &fb));
  ASSERT_TRUE(KArchiveOpenFile(nullptr, WriteFile("d.bin", Pattern(100, 3)).c_str(), KFILE_FROM_DISK, &fd));
  uint8_t buffer[1];
  // Only the addresses serve, one for each group number; element 0 is never passed, because group
  // 0 becomes a null pointer.
  uint8_t groups[3];

  for (const PICKCASE &c : kCases) {
    g_tick = c.now;
    std::vector<REQUEST *> queued;
    for (const QUEUED &q : c.queue) {
      FILEREC *file = q.on == 'A' ? fa : q.on == 'B' ? fb : fd;
      REQUEST *r = KArchiveEnqueueRequest(file, 0, buffer, q.group ? &groups[q.group] : nullptr, 1, 0,
                                          q.waited, nullptr, 1, 0);
      ASSERT_NE(r, nullptr) << c.what;
      // Replaces what queuing filled in. The files hold only 100 bytes, so positions such as
      // 200000 exist only in the request, and no read is ever made from them.
      r->diskPosition = q.position;
      r->deadline = q.deadline;
      queued.push_back(r);
    }
    ARCHIVEREC *last = c.last == 'A' ? a : c.last == 'B' ? b : nullptr;
    // Set to something else first, so that the answers are seen to be written.
    REQUEST *best = reinterpret_cast<REQUEST *>(groups), *urgent = best;
    // A value that no case expects, so a delay left unwritten fails the comparison.
    uint32_t delay = 12345;
    // Held over both the pick and the freeing, so the queue can't change between them and the
    // requests are gone before the lock is released.
    KArchiveLockEnter();
    KArchivePickRequest(last, c.lastPosition, &best, &urgent, &delay);
    for (REQUEST *r : queued) KArchiveFreeRequest(r);
    KArchiveLockLeave();
    // Runs after the requests are freed, so it compares pointer values and never looks inside a
    // request.
    auto index = [&queued](REQUEST *r) {
      for (size_t i = 0; i < queued.size(); ++i) {
        if (queued[i] == r) return (int)i;
      }
      // -2 marks a pointer that is neither null nor from this queue, such as the starting value
      // left in place; no case expects it, so it can't pass for -1.
      return r ? -2 : -1;
    };
    EXPECT_EQ(index(best), c.best) << c.what;
    EXPECT_EQ(index(urgent), c.urgent) << c.what;
    EXPECT_EQ(delay, c.delay) << c.what;
  }
  KArchiveCloseFile(fa);
  KArchiveCloseFile(fb);
  KArchiveCloseFile(fd);
}
