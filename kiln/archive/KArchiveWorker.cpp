// The read-ahead worker: one thread that carries out the reads of read-ahead archives and the
// disk reads that come with an OVERLAPPED. KArchiveReadFile cuts such a read into requests and
// queues them; the worker takes them one at a time in the order that lets reads of several
// callers sweep forward through an archive, reads without the module lock (under the archive's
// read lock), and signals each read's event. A caller without an OVERLAPPED waits for its last
// request; one with an OVERLAPPED goes on at once. The worker starts with the first read-ahead
// archive or the first read handed to it and runs until KArchiveShutdown.
#include "kiln/archive/KArchiveInternal.h"
#include "kiln/comp/KCompImplode.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatError.h"
#include "platform/PlatSync.h"
#include "platform/PlatThread.h"
#include "platform/PlatTime.h"

namespace {

// A request nobody waits for has no deadline worth the name: this delay never makes it urgent.
constexpr uint32_t kNoHurry = 0x7FFFFFFF;
// A request a caller waits for counts as due within this many ms, and a request due within it is
// taken before the sweep's choice.
constexpr uint32_t kUrgentMs = 1000;
// An idle worker looks at the queue again this often even without a wake.
constexpr uint32_t kIdleWaitMs = 250;
// Added to the score of a request behind the sweep's window: it comes once the sweep has passed
// everything ahead, but before anything on another archive.
constexpr uint32_t kBehindWindow = 0x08000000;
constexpr uint32_t kOtherArchive = 0xFFFFFFFE;
constexpr uint32_t kDrainPollMs = 10;
constexpr uint32_t kStopWaitMs = 1000;

struct WORKER {
  PLATTHREAD *thread;  // null until started
  PLATEVENT *wake;     // auto-reset
  volatile int32_t stop;
  REQUEST *inHand;  // the request being read, or null
};
WORKER g_worker;

KListStatic g_requests;

KARCHIVETICKFN g_tick = PlatTickCount;
KARCHIVEHOOKFN g_hook = nullptr;

// Only the worker's thread sets it, to the work area it owns.
thread_local KCOMPIMPLODEWORK *t_implodeWork = nullptr;

void Hook(uint32_t point) {
  if (g_hook) g_hook(point);
}

// The bytes of one request, read without the module lock. The worker is the only thread that
// reads a read-ahead archive, but a file's close may clear the archive's cache owner at any
// moment; the read lock makes that wait until the read is done.
void Serve(REQUEST *request) {
  FILEREC *file = request->file;
  if (ARCHIVEREC *archive = file->archive) {
    KArchiveReadLockEnter(archive);
    request->bytesDone = KArchiveReadRange(file, request->offset, request->destination, request->length);
    KArchiveReadLockLeave(archive);
  } else {
    KArchiveReadDiskFile(file, request->offset, request->destination, request->length, &request->bytesDone);
  }
}

}  // namespace

KList *KArchiveRequestList(void) {
  return &g_requests;
}

void KArchiveSetWorkerSeam(KARCHIVETICKFN tick, KARCHIVEHOOKFN hook) {
  g_tick = tick ? tick : PlatTickCount;
  g_hook = hook;
}

KCOMPIMPLODEWORK *KArchiveWorkerImplodeWork(void) {
  return t_implodeWork;
}

int KArchiveStartWorker(void) {
  KArchiveLockEnter();
  if (g_worker.thread) {
    KArchiveLockLeave();
    return 1;
  }
  g_worker.wake = PlatEventCreate(false, false);
  // A worker that a shutdown could not wait for has been given up; the new one starts clear.
  PlatAtomicStore(&g_worker.stop, 0);
  if (g_worker.wake) g_worker.thread = PlatThreadCreate(KArchiveWorkerMain, g_worker.wake);
  if (!g_worker.thread) {
    uint32_t code = KErrGetCode();
    PlatEventClose(g_worker.wake);
    g_worker.wake = nullptr;
    KArchiveLockLeave();
    KErrSetCode(code);
    return 0;
  }
  // Refused for an ordinary user on Linux; the worker then runs at normal priority, which costs
  // only its lead over the callers it serves.
  uint32_t code = KErrGetCode();
  PlatThreadRaisePriority(g_worker.thread);
  KErrSetCode(code);
  KArchiveLockLeave();
  return 1;
}

REQUEST *KArchiveEnqueueRequest(FILEREC *file, uint32_t offset, void *destination, void *group,
                                uint32_t length, uint32_t delay, uint32_t waitedFor,
                                PLATEVENT *event, uint32_t autoFree, uint32_t wake) {
  if (!file || !destination) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  KArchiveLockEnter();
  REQUEST *request = static_cast<REQUEST *>(KMemAlloc(sizeof(REQUEST), ".?AUREQUEST@@", -2, KMEM_ZERO_FILL));
  KListInsert(&g_requests, request, KLIST_INSERT_BEFORE, nullptr);
  request->event = event;
  request->file = file;
  request->offset = offset;
  // Stored bytes lie at the block's offset; half the contents offset guesses where compressed
  // data stands, and is close enough for a stored file.
  request->diskPosition = file->archive ? file->block->dataOffset + offset / 2 : offset;
  request->deadline = g_tick() + delay;
  request->waitedFor = waitedFor ? 1 : 0;
  request->destination = destination;
  request->group = group;
  request->length = length;
  request->autoFree = autoFree ? 1 : 0;
  ++file->referenceCount;
  PLATEVENT *signal = wake ? g_worker.wake : nullptr;
  KArchiveLockLeave();
  if (signal) {
    Hook(KARCHIVE_HOOK_WAKE);
    PlatEventSet(signal);
  }
  return request;
}

void KArchiveFreeRequest(REQUEST *request) {
  KLinkUnlink(&request->link);
  FILEREC *file = request->file;
  KMemFree(request, "delete", -1, 0);
  if (--file->referenceCount == 0) KArchiveDestroyFile(file);
}

void KArchivePickRequest(ARCHIVEREC *lastArchive, uint32_t lastPosition, REQUEST **best,
                         REQUEST **urgent, uint32_t *delay) {
  *best = nullptr;
  *urgent = nullptr;
  *delay = 0xFFFFFFFF;
  uint32_t now = g_tick();
  uint32_t bestScore = 0xFFFFFFFF;
  const REQUEST *previous = nullptr;
  for (REQUEST *r = static_cast<REQUEST *>(KListFirst(&g_requests)); r;
       r = static_cast<REQUEST *>(KListNextElement(&g_requests, r))) {
    // The pieces of one read go in the order they were queued.
    bool follows = r->group && previous && previous->group == r->group;
    previous = r;
    if (follows) continue;

    // The sweep starts one sector back, so that a read just behind the last one (the rest of the
    // sector the last read began in) still counts as ahead.
    ARCHIVEREC *archive = r->file->archive;
    uint32_t window = archive && lastPosition > archive->sectorSize ? lastPosition - archive->sectorSize : 0;
    uint32_t score;
    if (archive == lastArchive) {
      score = r->diskPosition >= window ? r->diskPosition - window : r->diskPosition + kBehindWindow;
    } else {
      score = kOtherArchive;
    }
    if (score <= bestScore) {
      *best = r;
      bestScore = score;
    }

    // Tick counts wrap: a deadline less than half the range behind now has been reached.
    uint32_t due = now - r->deadline < 0x7FFFFFFF ? 0 : r->deadline - now;
    if (r->waitedFor && due > kUrgentMs) due = kUrgentMs;
    if (due <= *delay) {
      *urgent = r;
      *delay = due;
    }
  }
}

uint32_t KArchiveWorkerMain(void *argument) {
  // Its own wake event, which stays its own even when a shutdown could not wait for it.
  PLATEVENT *wake = static_cast<PLATEVENT *>(argument);
  t_implodeWork = KCompImplodeCreateWork("KFile", __LINE__);
  ARCHIVEREC *lastArchive = nullptr;  // compared only, never used: it may be gone
  uint32_t lastPosition = 0;
  while (!PlatAtomicLoad(&g_worker.stop)) {
    Hook(KARCHIVE_HOOK_PICK);
    KArchiveLockEnter();
    REQUEST *best = nullptr, *urgent = nullptr;
    uint32_t delay = 0;
    KArchivePickRequest(lastArchive, lastPosition, &best, &urgent, &delay);
    REQUEST *taken = urgent && delay <= kUrgentMs ? urgent : best;
    if (!taken) {
      KArchiveLockLeave();
      PlatEventWait(wake, kIdleWaitMs);
      continue;
    }
    g_worker.inHand = taken;
    lastArchive = taken->file->archive;
    lastPosition = taken->diskPosition;
    KLinkUnlink(&taken->link);
    KArchiveLockLeave();

    Serve(taken);

    // A request the worker frees is gone once freed, and a caller's may be freed as soon as its
    // event is signalled: the event is taken first, and neither is touched after.
    PLATEVENT *event = taken->event;
    if (taken->autoFree) {
      KArchiveLockEnter();
      KArchiveFreeRequest(taken);
      g_worker.inHand = nullptr;
      KArchiveLockLeave();
      if (event) PlatEventSet(event);
    } else {
      if (event) PlatEventSet(event);
      KArchiveLockEnter();
      g_worker.inHand = nullptr;
      KArchiveLockLeave();
    }
  }
  KCompImplodeFreeWork(t_implodeWork, "KFile", __LINE__);
  t_implodeWork = nullptr;
  PlatAtomicStore(&g_worker.stop, 0);
  return 0;
}

int KArchiveHandOver(FILEREC *file, uint32_t start, void *target, uint32_t length,
                     OVERLAPPED *overlapped, uint32_t *got) {
  *got = 0;
  if (length == 0 || !KArchiveStartWorker()) return 0;
  PLATEVENT *event = overlapped ? overlapped->hEvent : PlatEventCreate(true, false);
  if (!overlapped && !event) return 0;

  // The worker is woken once, with the last piece, so that it sees the whole read at once.
  uint8_t *to = static_cast<uint8_t *>(target);
  uint32_t pieces = (uint32_t)(((uint64_t)length + KARCHIVE_CHUNK_SIZE - 1) / KARCHIVE_CHUNK_SIZE);
  uint32_t counted = 0;
  REQUEST *last = nullptr;
  for (uint32_t i = 0; i < pieces; ++i) {
    uint32_t at = i * KARCHIVE_CHUNK_SIZE;
    uint32_t size = length - at < KARCHIVE_CHUNK_SIZE ? length - at : KARCHIVE_CHUNK_SIZE;
    bool isLast = i + 1 == pieces;
    last = KArchiveEnqueueRequest(file, start + at, to + at, target, size, kNoHurry, overlapped ? 0 : 1,
                                  isLast ? event : nullptr, !(isLast && !overlapped), isLast);
    if (!isLast) counted += size;
  }
  if (overlapped) return 1;

  KArchiveLockLeave();
  PlatEventWait(event, PLAT_WAIT_INFINITE);
  KArchiveLockEnter();
  PlatEventClose(event);
  *got = counted + last->bytesDone;
  KArchiveFreeRequest(last);
  return 1;
}

void KArchiveStopWorker(void) {
  KArchiveLockEnter();
  PLATTHREAD *thread = g_worker.thread;
  PLATEVENT *wake = g_worker.wake;
  KArchiveLockLeave();
  if (!thread) return;
  for (;;) {
    Hook(KARCHIVE_HOOK_DRAIN);
    KArchiveLockEnter();
    bool busy = g_worker.inHand || KListFirst(&g_requests);
    KArchiveLockLeave();
    if (!busy) break;
    PlatSleep(kDrainPollMs);
  }
  PlatAtomicStore(&g_worker.stop, 1);
  PlatEventSet(wake);
  bool stopped = PlatThreadWait(thread, kStopWaitMs, nullptr) != 0;
  PlatThreadClose(thread);
  KArchiveLockEnter();
  g_worker.thread = nullptr;
  // A worker that did not stop in time may still wait on its event: that one is left to it.
  if (stopped) PlatEventClose(wake);
  g_worker.wake = nullptr;
  KArchiveLockLeave();
}
