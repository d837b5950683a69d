// The read-ahead worker end to end: how a read is cut and queued, the order in which the worker
// serves what is queued, short reads, the references that keep records alive, and the draining
// at shutdown. The worker is held at its gate while a test queues, so that each choice it makes
// is seen from a known queue; the platform reads it makes show which request it served.
#include <string.h>

#include <thread>
#include <tuple>

#include "KArchiveWorkerSupport.h"
#include "platform/PlatError.h"

namespace {

using KArchiveWorker = KArchiveWorkerFixture;

RXABYTES Slice(const RXABYTES &bytes, size_t at, size_t count) {
  return RXABYTES(bytes.begin() + at, bytes.begin() + at + count);
}

RXABYTES Bytes(const std::vector<uint8_t> &buffer) {
  return RXABYTES(buffer.begin(), buffer.end());
}

// The platform reads of handle: where each began and its size.
std::vector<std::pair<uint64_t, uint32_t>> ReadsOf(const std::vector<READAT> &reads, PLATFILE handle) {
  std::vector<std::pair<uint64_t, uint32_t>> of;
  for (const READAT &read : reads) {
    if (read.handle == handle) of.push_back({read.position, read.size});
  }
  return of;
}

// What a queued request says, in an order a test can compare.
typedef std::tuple<uint32_t, uint32_t, void *, void *, uint32_t, uint32_t, bool> PIECE;

std::vector<PIECE> Queue() {
  std::vector<PIECE> pieces;
  KArchiveLockEnter();
  KList *list = KArchiveRequestList();
  for (REQUEST *r = static_cast<REQUEST *>(KListFirst(list)); r;
       r = static_cast<REQUEST *>(KListNextElement(list, r))) {
    pieces.emplace_back(r->offset, r->length, r->destination, r->group, r->waitedFor, r->autoFree,
                        r->event != nullptr);
  }
  KArchiveLockLeave();
  return pieces;
}

}  // namespace

TEST_F(KArchiveWorker, ASynchronousReadIsQueuedInPiecesServedInOrderAfterOneWake) {
  const RXABYTES contents = Pattern(300000, 1);
  Hold();
  ARCHIVEREC *archive = OpenReadAhead({{"big", contents}});
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(WaitParked());  // the open started the worker
  FILEREC *file = OpenFile(archive, "big");
  const uint64_t data = file->block->dataOffset;
  TakeReads();

  std::vector<uint8_t> out(300000);
  uint32_t got = 0;
  int ok = 0;
  std::thread reader([&] { ok = KArchiveReadFile(file, out.data(), 300000, &got, nullptr); });
  const bool woken = WaitWakes(1);
  std::vector<PIECE> queued = Queue();
  Run();
  reader.join();

  ASSERT_TRUE(woken);
  uint8_t *base = out.data();
  EXPECT_EQ(queued, (std::vector<PIECE>{{0, 131072, base, base, 1, 1, false},
                                        {131072, 131072, base + 131072, base, 1, 1, false},
                                        {262144, 37856, base + 262144, base, 1, 0, true}}));
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(got, 300000u);
  EXPECT_EQ(Bytes(out), contents);
  EXPECT_EQ(file->position, 300000u);
  EXPECT_EQ(Wakes(), 1u);
  // The pieces one after the other: the last one's whole sectors, then its tail through the cache.
  EXPECT_EQ(ReadsOf(TakeReads(), archive->handle),
            (std::vector<std::pair<uint64_t, uint32_t>>{
                {data, 131072}, {data + 131072, 131072}, {data + 262144, 36864}, {data + 299008, 992}}));
  EXPECT_TRUE(Queue().empty());
  KArchiveCloseFile(file);
}

TEST_F(KArchiveWorker, ReadsNobodyWaitsForSweepForwardFromOneSectorBeforeTheLast) {
  const RXABYTES contents = Pattern(6600000, 2);
  Hold();
  ARCHIVEREC *archive = OpenReadAhead({{"big", contents}});
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(WaitParked());
  FILEREC *file = OpenFile(archive, "big");
  const uint64_t data = file->block->dataOffset;

  // A request's disk position is the data offset plus half the contents offset: these put the
  // last one at 2 MiB past the data, and the next three at 1 MiB, 10 KiB and 3 MiB.
  ASYNCREAD first(file, 4u << 20, 4096);
  ASSERT_TRUE(first.started);
  Let(1);
  ASSERT_TRUE(first.Wait());
  ASSERT_TRUE(WaitParked());
  TakeReads();
  ASYNCREAD at1M(file, 2u << 20, 4096), at10K(file, 20u << 10, 4096), at3M(file, 6u << 20, 4096);
  EXPECT_EQ(at1M.gotAtOnce, 0u);  // the caller goes on before the bytes are there
  Run();
  ASSERT_TRUE(at1M.Wait() && at10K.Wait() && at3M.Wait());

  // 1 MiB and 10 KiB lie behind the window (2 MiB less a sector): 3 MiB, ahead, goes first, then
  // the sweep starts again from the archive's start.
  EXPECT_EQ(ReadsOf(TakeReads(), archive->handle),
            (std::vector<std::pair<uint64_t, uint32_t>>{
                {data + (6u << 20), 4096}, {data + (20u << 10), 4096}, {data + (2u << 20), 4096}}));
  EXPECT_EQ(Bytes(at1M.buffer), Slice(contents, 2u << 20, 4096));
  EXPECT_EQ(Bytes(at10K.buffer), Slice(contents, 20u << 10, 4096));
  EXPECT_EQ(Bytes(at3M.buffer), Slice(contents, 6u << 20, 4096));
  EXPECT_EQ(file->position, 0u);
  KArchiveCloseFile(file);
}

TEST_F(KArchiveWorker, ADiskFileWaitsBehindEveryRequestOnTheLastArchive) {
  const RXABYTES contents = Pattern(600000, 3), diskContents = Pattern(50000, 4);
  Hold();
  ARCHIVEREC *archive = OpenReadAhead({{"big", contents}});
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(WaitParked());
  FILEREC *file = OpenFile(archive, "big");
  FILEREC *disk = nullptr;
  ASSERT_TRUE(KArchiveOpenFile(nullptr, WriteFile("disk.bin", diskContents).c_str(), KFILE_FROM_DISK, &disk));
  const uint64_t data = file->block->dataOffset;

  ASYNCREAD first(file, 98 * 4096, 4096);
  Let(1);
  ASSERT_TRUE(first.Wait());
  ASSERT_TRUE(WaitParked());
  TakeReads();
  // Queued first, yet served last: ahead of the window, then behind it, then the disk file.
  ASYNCREAD fromDisk(disk, 100, 1000), ahead(file, 120 * 4096, 4096), behind(file, 2 * 4096, 4096);
  ASSERT_TRUE(fromDisk.started);
  Run();
  ASSERT_TRUE(fromDisk.Wait() && ahead.Wait() && behind.Wait());

  std::vector<READAT> reads = TakeReads();
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].handle, archive->handle);
  EXPECT_EQ(reads[0].position, data + 120 * 4096);
  EXPECT_EQ(reads[1].handle, archive->handle);
  EXPECT_EQ(reads[1].position, data + 2 * 4096);
  EXPECT_EQ(reads[2].handle, disk->diskHandle);
  EXPECT_EQ(reads[2].position, 100u);
  EXPECT_EQ(Bytes(fromDisk.buffer), Slice(diskContents, 100, 1000));
  EXPECT_EQ(Bytes(ahead.buffer), Slice(contents, 120 * 4096, 4096));
  EXPECT_EQ(Bytes(behind.buffer), Slice(contents, 2 * 4096, 4096));
  KArchiveCloseFile(disk);
  KArchiveCloseFile(file);
}

TEST_F(KArchiveWorker, AReadACallerWaitsForGoesBeforeReadsNobodyWaitsFor) {
  const RXABYTES contents = Pattern(600000, 5);
  Hold();
  ARCHIVEREC *archive = OpenReadAhead({{"big", contents}});
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(WaitParked());
  FILEREC *file = OpenFile(archive, "big");
  FILEREC *other = OpenFile(archive, "big");
  const uint64_t data = file->block->dataOffset;
  TakeReads();

  ASYNCREAD second(file, 4096, 4096), first(file, 0, 4096);
  std::vector<uint8_t> out(200000);
  uint32_t got = 0;
  int ok = 0;
  std::thread reader([&] { ok = KArchiveReadFile(other, out.data(), 200000, &got, nullptr); });
  const bool woken = WaitWakes(3);
  Run();
  reader.join();
  ASSERT_TRUE(woken);
  ASSERT_TRUE(first.Wait() && second.Wait());

  EXPECT_EQ(ok, 1);
  EXPECT_EQ(got, 200000u);
  EXPECT_EQ(Bytes(out), Slice(contents, 0, 200000));
  // The waited-for read's two pieces, then the other two from the archive's start.
  EXPECT_EQ(ReadsOf(TakeReads(), archive->handle),
            (std::vector<std::pair<uint64_t, uint32_t>>{{data, 131072},
                                                        {data + 131072, 65536},
                                                        {data + 196608, 4096},
                                                        {data, 4096},
                                                        {data + 4096, 4096}}));
  KArchiveCloseFile(other);
  KArchiveCloseFile(file);
}

TEST_F(KArchiveWorker, ShortPiecesAndSmallReads) {
  // Only the last piece's shortfall shows: earlier pieces count whole, whatever they delivered.
  struct Case {
    const char *what;
    uint32_t size;
    uint32_t count;
    int ok;
    uint32_t got;
  } cases[] = {{"whole", 300000, 300000, 1, 300000},
               {"the last piece short", 280000, 300000, 0, 280000},
               {"a middle piece short", 200000, 300000, 0, 262144},
               {"exactly one piece", 131072, 131072, 1, 131072},
               {"one byte past a piece", 131073, 131074, 0, 131073}};
  for (const Case &c : cases) {
    const RXABYTES contents = Pattern(c.size, c.size);
    ARCHIVEREC *archive = OpenReadAhead({{"f", contents}}, {}, std::string(c.what) + ".rxa");
    ASSERT_NE(archive, nullptr) << c.what;
    FILEREC *file = OpenFile(archive, "f");
    std::vector<uint8_t> out(c.count, 0xAA);
    uint32_t got = 0;
    EXPECT_EQ(KArchiveReadFile(file, out.data(), c.count, &got, nullptr), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(KErrGetCode(), ERROR_HANDLE_EOF) << c.what;
    }
    EXPECT_EQ(got, c.got) << c.what;
    uint32_t real = c.size < c.count ? c.size : c.count;
    EXPECT_EQ(RXABYTES(out.begin(), out.begin() + real), Slice(contents, 0, real)) << c.what;
    KArchiveCloseFile(file);
    KArchiveClose(archive);
  }

  // A small read fetches the rest of the sector into the read-back buffer through the worker;
  // the next small read comes from there.
  const RXABYTES contents = Pattern(10000, 6);
  ARCHIVEREC *archive = OpenReadAhead({{"small", contents}}, {}, "small.rxa");
  ASSERT_NE(archive, nullptr);
  FILEREC *file = OpenFile(archive, "small");
  TakeReads();
  uint8_t piece[100];
  uint32_t got = 0;
  ASSERT_TRUE(KArchiveReadFile(file, piece, 100, &got, nullptr));
  EXPECT_EQ(RXABYTES(piece, piece + 100), Slice(contents, 0, 100));
  ASSERT_TRUE(KArchiveReadFile(file, piece, 100, &got, nullptr));
  EXPECT_EQ(RXABYTES(piece, piece + 100), Slice(contents, 100, 100));
  std::vector<READAT> reads = TakeReads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].size, 4096u);
  EXPECT_EQ(file->readBackLength, 4096u);
  KArchiveCloseFile(file);
}

TEST_F(KArchiveWorker, QueuedRequestsHoldTheirFileWhichHoldsItsArchive) {
  // No read-ahead archive: no worker, so requests stay where they are queued.
  ARCHIVEREC *archive = Open({{"a", Pattern(10000, 1)}, {"b", Pattern(20000, 2)}});
  ASSERT_NE(archive, nullptr);
  FILEREC *file = OpenFile(archive, "b");
  FILEREC *disk = nullptr;
  ASSERT_TRUE(KArchiveOpenFile(nullptr, WriteFile("disk.bin", Pattern(100, 3)).c_str(), KFILE_FROM_DISK, &disk));
  uint8_t buffer[16];
  PLATEVENT *event = PlatEventCreate(true, false);

  EXPECT_EQ(KArchiveEnqueueRequest(file, 0, nullptr, buffer, 16, 0, 0, nullptr, 1, 0), nullptr);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(KArchiveEnqueueRequest(nullptr, 0, buffer, buffer, 16, 0, 0, nullptr, 1, 0), nullptr);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);

  SetNow(0xFFFFFFF0);  // the deadline wraps past 0
  REQUEST *inArchive = KArchiveEnqueueRequest(file, 1001, buffer + 1, buffer, 15, 0x20, 7, event, 5, 1);
  REQUEST *onDisk = KArchiveEnqueueRequest(disk, 70000, buffer, nullptr, 16, 0, 0, nullptr, 0, 0);
  ASSERT_NE(inArchive, nullptr);
  ASSERT_NE(onDisk, nullptr);
  EXPECT_EQ(inArchive->file, file);
  EXPECT_EQ(inArchive->offset, 1001u);
  EXPECT_EQ(inArchive->diskPosition, file->block->dataOffset + 500);
  EXPECT_EQ(inArchive->deadline, 0x10u);
  EXPECT_EQ(inArchive->waitedFor, 1u);
  EXPECT_EQ(inArchive->destination, buffer + 1);
  EXPECT_EQ(inArchive->group, buffer);
  EXPECT_EQ(inArchive->length, 15u);
  EXPECT_EQ(inArchive->autoFree, 1u);
  EXPECT_EQ(inArchive->event, event);
  EXPECT_EQ(inArchive->bytesDone, 0u);
  EXPECT_EQ(onDisk->diskPosition, 70000u);
  EXPECT_EQ(onDisk->deadline, 0xFFFFFFF0u);
  EXPECT_EQ(KListFirst(KArchiveRequestList()), inArchive);
  EXPECT_EQ(KListNextElement(KArchiveRequestList(), inArchive), onDisk);
  EXPECT_EQ(Wakes(), 0u);  // with no worker there is nothing to wake
  EXPECT_FALSE(PlatEventWait(event, 0));

  // Closed by its opener, the file lives on for the request, and the archive with it.
  EXPECT_EQ(file->referenceCount, 2);
  KArchiveCloseFile(file);
  KArchiveClose(archive);
  EXPECT_EQ(KListFirst(KArchiveList()), nullptr);
  EXPECT_EQ(KListFirst(KArchiveFileList()), disk);
  EXPECT_EQ(file->referenceCount, 1);
  EXPECT_EQ(archive->referenceCount, 1);
  KArchiveLockEnter();
  KArchiveFreeRequest(inArchive);  // the file's last reference, and the archive's
  KArchiveLockLeave();
  EXPECT_EQ(KListFirst(KArchiveRequestList()), onDisk);

  // Left in the queue, the disk file's request goes at shutdown, and the file with it.
  KArchiveCloseFile(disk);
  EXPECT_EQ(KListFirst(KArchiveFileList()), nullptr);
  KArchiveShutdown();
  EXPECT_EQ(KListFirst(KArchiveRequestList()), nullptr);
  PlatEventClose(event);
}

TEST_F(KArchiveWorker, ShutdownLetsTheWorkerFinishWhatIsQueued) {
  const RXABYTES contents = Pattern(400000, 7);
  Hold();
  ARCHIVEREC *archive = OpenReadAhead({{"big", contents}});
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(WaitParked());
  FILEREC *file = OpenFile(archive, "big");
  ASYNCREAD late(file, 0, 400000);  // four pieces
  ASSERT_TRUE(late.started);
  // The read keeps what it reads alive after its opener has let go of both.
  KArchiveCloseFile(file);
  KArchiveClose(archive);

  bool queuedAtFirstLook = false, looked = false;
  OnDrain([&] {
    if (looked) return;
    looked = true;
    KArchiveLockEnter();
    queuedAtFirstLook = KListFirst(KArchiveRequestList()) != nullptr;
    KArchiveLockLeave();
    Run();
  });
  KArchiveShutdown();
  EXPECT_TRUE(queuedAtFirstLook);
  EXPECT_TRUE(PlatEventWait(late.overlapped.hEvent, 0));
  EXPECT_EQ(Bytes(late.buffer), contents);
  EXPECT_EQ(KListFirst(KArchiveRequestList()), nullptr);
  EXPECT_EQ(KListFirst(KArchiveList()), nullptr);
}

TEST_F(KArchiveWorker, TheWorkerStartsAgainAfterShutdown) {
  // Once with the open, once with a disk read that comes with an OVERLAPPED.
  for (int round = 0; round < 2; ++round) {
    const RXABYTES contents = Pattern(5000, 8 + round);
    ARCHIVEREC *archive = OpenReadAhead({{"f", contents}}, {}, "again" + std::to_string(round) + ".rxa");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Load(archive, "f"), Text(contents)) << round;
    KArchiveShutdown();
  }
  const RXABYTES diskContents = Pattern(3000, 10);
  FILEREC *disk = nullptr;
  ASSERT_TRUE(KArchiveOpenFile(nullptr, WriteFile("disk.bin", diskContents).c_str(), KFILE_FROM_DISK, &disk));
  TakeReads();
  {
    ASYNCREAD read(disk, 1000, 2000);
    ASSERT_TRUE(read.Wait());
    EXPECT_EQ(Bytes(read.buffer), Slice(diskContents, 1000, 2000));
  }
  std::vector<READAT> reads = TakeReads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].position, 1000u);
  KArchiveCloseFile(disk);
}
