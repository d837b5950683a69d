// Events over a mutex and a condition variable on the monotonic clock. A named event is one of
// these that also holds its name's lock (PlatEventNamed.cpp), given up when it is closed.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/posix/PlatEventInternal.h"
#include "platform/posix/PlatWaitInternal.h"

// Setters and waiters meet on one flag guarded by the mutex, and the condition variable only wakes
// waiters to test it again. A set made before anyone waits is therefore kept, while two sets with
// no wait between them let just one auto-reset wait through.
PLATEVENT *PlatEventCreate(bool manualReset, bool initiallySet) {
  PLATEVENT *event = static_cast<PLATEVENT *>(malloc(sizeof(PLATEVENT)));
  if (!event) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_mutex_init(&event->mutex, nullptr);
  PlatCondInitMonotonic(&event->cond);
  event->manualReset = manualReset;
  event->set = initiallySet;
  // Zero is a valid descriptor, so -1 marks none; PlatEventCreateNamed fills it in afterwards.
  event->nameLock = -1;
  return event;
}

void PlatEventSet(PLATEVENT *event) {
  pthread_mutex_lock(&event->mutex);
  event->set = true;
  // An auto-reset flag can satisfy one waiter only, so waking more would be wasted.
  if (event->manualReset) pthread_cond_broadcast(&event->cond);
  else pthread_cond_signal(&event->cond);
  pthread_mutex_unlock(&event->mutex);
}

void PlatEventReset(PLATEVENT *event) {
  pthread_mutex_lock(&event->mutex);
  event->set = false;
  pthread_mutex_unlock(&event->mutex);
}

int PlatEventWait(PLATEVENT *event, uint32_t milliseconds) {
  // Fixed once, so spurious wakeups in the loop cannot lengthen the wait.
  timespec deadline = PlatDeadlineAfter(milliseconds);
  pthread_mutex_lock(&event->mutex);
  int result = 1;
  while (!event->set) {
    int rc = milliseconds == PLAT_WAIT_INFINITE
                 ? pthread_cond_wait(&event->cond, &event->mutex)
                 : pthread_cond_timedwait(&event->cond, &event->mutex, &deadline);
    if (rc == ETIMEDOUT) {
      result = 0;
      break;
    }
  }
  // Taken before the mutex is released, so no second waiter passes on the same set.
  if (result && !event->manualReset) event->set = false;
  pthread_mutex_unlock(&event->mutex);
  if (!result) PlatSetLastError(ERROR_TIMEOUT);
  return result;
}

void PlatEventClose(PLATEVENT *event) {
  if (!event) return;
  if (event->nameLock >= 0) close(event->nameLock);
  // No thread may still be waiting here.
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->mutex);
  free(event);
}
