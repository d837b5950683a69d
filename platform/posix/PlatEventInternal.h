// What the named events share with the plain ones: the event's structure. A named event is a
// plain event that also holds the descriptor whose lock keeps its name taken (-1 when it holds
// none), so that PlatEventClose gives the name up with the handle.
#pragma once
#include <pthread.h>

struct PLATEVENT {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool manualReset;
  bool set;
  int nameLock;
};
