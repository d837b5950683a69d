// The read-ahead worker tests' gate, tick count, read log and fixture (compiled into their
// program, not a test itself).
#include "KArchiveWorkerSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/PlatError.h"

namespace {

// Gives the tests control over the read-ahead worker through callbacks that the fixture installs
// before the worker starts. Hook blocks the worker on a condition variable whenever no permits are
// left, while the fixture's methods change those permits from the test's thread. Wake counts share
// the gate's mutex, and the read log has its own. Teardown has to open the gate before the worker
// is stopped, and the callbacks come out only after that.
struct GATE {
  std::mutex mutex;
  std::condition_variable changed;
  int32_t permits = -1;  // -1: no limit
  bool parked = false;
  uint32_t wakes = 0;
  std::function<void()> drain;
};
GATE g_gate;

std::atomic<uint32_t> g_now{0x10000};

std::mutex g_readMutex;
std::vector<READAT> g_readLog;

uint32_t FixedTick(void) {
  return g_now.load();
}

void Hook(uint32_t point) {
  if (point == KARCHIVE_HOOK_PICK) {
    std::unique_lock<std::mutex> lock(g_gate.mutex);
    // With Let(1), the first pick takes permits from 1 to 0 and passes; the next one parks here.
    // At -1 the loop is skipped and nothing is counted down.
    while (g_gate.permits == 0) {
      g_gate.parked = true;
      g_gate.changed.notify_all();
      g_gate.changed.wait(lock);
    }
    g_gate.parked = false;
    if (g_gate.permits > 0) --g_gate.permits;
  } else if (point == KARCHIVE_HOOK_WAKE) {
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    ++g_gate.wakes;
    g_gate.changed.notify_all();
  } else if (point == KARCHIVE_HOOK_DRAIN) {
    // The callback is copied and called without the mutex, because it may call Run, which locks
    // the same non-recursive mutex.
    std::function<void()> drain;
    {
      std::lock_guard<std::mutex> lock(g_gate.mutex);
      drain = g_gate.drain;
    }
    if (drain) drain();
  }
}

int LoggedRead(PLATFILE file, void *buffer, uint32_t size, uint32_t *bytesRead) {
  uint64_t position = 0;
  // A seek by zero only reports the position, which has to be taken before the read moves it.
  PlatFileSeek(file, 0, PLAT_SEEK_CURRENT, &position);
  {
    std::lock_guard<std::mutex> lock(g_readMutex);
    g_readLog.push_back({file, position, size});
  }
  return PlatFileRead(file, buffer, size, bytesRead);
}

void OpenGate() {
  std::lock_guard<std::mutex> lock(g_gate.mutex);
  g_gate.permits = -1;
  g_gate.parked = false;
  g_gate.changed.notify_all();
}

}  // namespace

RXABYTES Words(uint32_t size, uint32_t seed) {
  static const char *const kWords[] = {"stager ", "patch ", "archive ", "sector ", "reads ",
                                       "the ",    "and ",   "file ",    "worker ", "\n"};
  RXABYTES bytes;
  bytes.reserve(size);
  // The sequence depends on seed alone, so equal arguments give equal bytes; unsigned overflow
  // simply wraps.
  uint32_t state = seed * 2654435761u + 5;
  while (bytes.size() < size) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so the word is chosen from the
    // upper half.
    const char *word = kWords[(state >> 16) % 10];
    // The last word is cut off where size is reached, so the result is exactly size bytes.
    for (const char *c = word; *c && bytes.size() < size; ++c) bytes.push_back((uint8_t)*c);
  }
  return bytes;
}

ASYNCREAD::ASYNCREAD(FILEREC *file, uint32_t offset, uint32_t length) : buffer(length) {
  overlapped.Offset = offset;
  overlapped.hEvent = PlatEventCreate(true, false);
  // A recognisable filler, so that a count of 0 in a test must have been stored by the call.
  gotAtOnce = 0xDEADBEEF;
  started = KArchiveReadFile(file, buffer.data(), length, &gotAtOnce, &overlapped);
}

ASYNCREAD::~ASYNCREAD() {
  // A read that did not start may never signal, and waiting for it would use up the whole watchdog
  // limit.
  if (started) {
    OpenGate();
    Wait();
  }
  PlatEventClose(overlapped.hEvent);
}

bool ASYNCREAD::Wait() {
  return PlatEventWait(overlapped.hEvent, kWatchdogMs) == 1;
}

void KArchiveWorkerFixture::SetUp() {
  KArchiveFixture::SetUp();
  {
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    g_gate.permits = -1;
    g_gate.parked = false;
    g_gate.wakes = 0;
    g_gate.drain = nullptr;
  }
  g_now = 0x10000;
  TakeReads();
  // Both are read by the worker without a lock: they are set before it starts.
  KArchiveSetReadFunction(LoggedRead);
  KArchiveSetWorkerSeam(FixedTick, Hook);
}

void KArchiveWorkerFixture::TearDown() {
  OnDrain(nullptr);  // it may hold references to the test's locals
  // A worker still parked at the gate could not finish when the base fixture stops it.
  Run();
  KArchiveFixture::TearDown();  // stops the worker
  KArchiveSetWorkerSeam(nullptr, nullptr);
}

ARCHIVEREC *KArchiveWorkerFixture::OpenReadAhead(const std::vector<RXAINPUT> &inputs,
                                                 const RXAOPTIONS &options, const std::string &name,
                                                 uint32_t flags) {
  RXABYTES bytes;
  RXAERROR error;
  EXPECT_TRUE(RxaBuild(inputs, options, &bytes, &error)) << error.text;
  ARCHIVEREC *archive = nullptr;
  EXPECT_TRUE(KArchiveOpen(WriteFile(name, bytes).c_str(), 0, flags, &archive)) << KErrGetCode();
  return archive;
}

FILEREC *KArchiveWorkerFixture::OpenFile(ARCHIVEREC *archive, const char *name) {
  FILEREC *file = nullptr;
  EXPECT_TRUE(KArchiveOpenFile(archive, name, 0, &file)) << name << " " << KErrGetCode();
  return file;
}

void KArchiveWorkerFixture::Hold() {
  std::lock_guard<std::mutex> lock(g_gate.mutex);
  // This does not interrupt a choice already made; call WaitParked to know that the worker has
  // stopped.
  g_gate.permits = 0;
}

void KArchiveWorkerFixture::Let(int32_t choices) {
  std::lock_guard<std::mutex> lock(g_gate.mutex);
  g_gate.permits = choices;
  // Cleared here rather than left to the worker, or a WaitParked right after Let could return on
  // the old stop before the worker has woken.
  g_gate.parked = false;
  g_gate.changed.notify_all();
}

void KArchiveWorkerFixture::Run() {
  OpenGate();
}

bool KArchiveWorkerFixture::WaitParked() {
  std::unique_lock<std::mutex> lock(g_gate.mutex);
  return g_gate.changed.wait_for(lock, std::chrono::milliseconds(kWatchdogMs),
                                 [] { return g_gate.parked; });
}

bool KArchiveWorkerFixture::WaitWakes(uint32_t wakes) {
  // The count runs from SetUp, so wakes that came before this call also satisfy it.
  std::unique_lock<std::mutex> lock(g_gate.mutex);
  return g_gate.changed.wait_for(lock, std::chrono::milliseconds(kWatchdogMs),
                                 [wakes] { return g_gate.wakes >= wakes; });
}

uint32_t KArchiveWorkerFixture::Wakes() {
  std::lock_guard<std::mutex> lock(g_gate.mutex);
  return g_gate.wakes;
}

void KArchiveWorkerFixture::OnDrain(std::function<void()> drain) {
  std::lock_guard<std::mutex> lock(g_gate.mutex);
  g_gate.drain = std::move(drain);
}

std::vector<READAT> KArchiveWorkerFixture::TakeReads() {
  std::lock_guard<std::mutex> lock(g_readMutex);
  std::vector<READAT> reads;
  // Swapping empties the log under the lock, so each read is handed out once.
  reads.swap(g_readLog);
  return reads;
}

void KArchiveWorkerFixture::SetNow(uint32_t now) {
  g_now = now;
}
