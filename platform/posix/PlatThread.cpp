// Threads over pthreads. The handle and the thread share one record, which goes with the last of
// the two: a thread that ends after its handle was closed frees it itself. The end is told by a
// flag under the record's mutex with a condition variable on the monotonic clock, so that a wait
// can have a time limit; the thread is joined once it has said it is done. Priorities are nice
// values of the thread alone (Linux gives each thread its own), one step being one nice level.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatThread.h"
#include "platform/posix/PlatWaitInternal.h"

struct PLATTHREAD {
  pthread_t thread;
  pthread_mutex_t mutex;
  pthread_cond_t changed;  // signalled when tid is known and when the thread is done
  PLATTHREADPROC proc;
  void *argument;
  pid_t tid;        // 0 until the thread runs
  bool done;        // the function has returned; exitCode holds its result
  bool joined;      // or detached: the system thread needs nothing more from us
  int owners;       // the handle and the running thread
  uint32_t exitCode;
};

namespace {

void Destroy(PLATTHREAD *record) {
  pthread_cond_destroy(&record->changed);
  pthread_mutex_destroy(&record->mutex);
  free(record);
}

// Drops one owner under the mutex; the last one frees the record.
void Release(PLATTHREAD *record) {
  pthread_mutex_lock(&record->mutex);
  bool last = --record->owners == 0;
  pthread_mutex_unlock(&record->mutex);
  if (last) Destroy(record);
}

void *Start(void *argument) {
  PLATTHREAD *record = static_cast<PLATTHREAD *>(argument);
  pthread_mutex_lock(&record->mutex);
  record->tid = gettid();
  pthread_cond_broadcast(&record->changed);
  pthread_mutex_unlock(&record->mutex);

  uint32_t code = record->proc(record->argument);

  pthread_mutex_lock(&record->mutex);
  record->exitCode = code;
  record->done = true;
  pthread_cond_broadcast(&record->changed);
  pthread_mutex_unlock(&record->mutex);
  Release(record);
  return nullptr;
}

}  // namespace

PLATTHREAD *PlatThreadCreate(PLATTHREADPROC proc, void *argument) {
  if (!proc) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  PLATTHREAD *record = static_cast<PLATTHREAD *>(calloc(1, sizeof(PLATTHREAD)));
  if (!record) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_mutex_init(&record->mutex, nullptr);
  PlatCondInitMonotonic(&record->changed);
  record->proc = proc;
  record->argument = argument;
  record->owners = 2;
  int rc = pthread_create(&record->thread, nullptr, Start, record);
  if (rc != 0) {
    Destroy(record);
    // EAGAIN is the system's "no more threads now": resources, not a wrong argument.
    PlatSetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : PlatErrorFromErrno(rc));
    return nullptr;
  }
  return record;
}

int PlatThreadRaisePriority(PLATTHREAD *thread) {
  if (!thread) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  pthread_mutex_lock(&thread->mutex);
  while (thread->tid == 0) pthread_cond_wait(&thread->changed, &thread->mutex);
  pid_t tid = thread->tid;
  bool done = thread->done;
  pthread_mutex_unlock(&thread->mutex);
  if (done) return 1;  // nothing left to run faster
  // getpriority may answer -1 as a value, so only errno tells a failure.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, (id_t)tid);
  if (nice == -1 && errno != 0) {
    PlatSetLastError(PlatErrorFromErrno(errno));
    return 0;
  }
  if (setpriority(PRIO_PROCESS, (id_t)tid, nice - 1) != 0) {
    int error = errno;
    // A thread that ended meanwhile is gone from the system's tables.
    if (error == ESRCH) return 1;
    PlatSetLastError(error == EPERM || error == EACCES ? ERROR_ACCESS_DENIED : PlatErrorFromErrno(error));
    return 0;
  }
  return 1;
}

int PlatThreadWait(PLATTHREAD *thread, uint32_t milliseconds, uint32_t *exitCode) {
  if (!thread) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  timespec deadline = PlatDeadlineAfter(milliseconds == PLAT_WAIT_INFINITE ? 0 : milliseconds);
  pthread_mutex_lock(&thread->mutex);
  while (!thread->done) {
    int rc = milliseconds == PLAT_WAIT_INFINITE
                 ? pthread_cond_wait(&thread->changed, &thread->mutex)
                 : pthread_cond_timedwait(&thread->changed, &thread->mutex, &deadline);
    if (rc == ETIMEDOUT) break;
  }
  bool done = thread->done;
  bool join = done && !thread->joined;
  uint32_t code = thread->exitCode;
  pthread_mutex_unlock(&thread->mutex);
  if (!done) {
    PlatSetLastError(ERROR_TIMEOUT);
    return 0;
  }
  // The thread has only its last unlock and return left, so the join is short.
  if (join) {
    pthread_join(thread->thread, nullptr);
    thread->joined = true;
  }
  if (exitCode) *exitCode = code;
  return 1;
}

void PlatThreadClose(PLATTHREAD *thread) {
  if (!thread) return;
  if (!thread->joined) {
    pthread_detach(thread->thread);
    thread->joined = true;
  }
  Release(thread);
}
