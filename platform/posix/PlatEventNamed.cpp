// Named events: a plain event (PlatEvent.cpp) whose creator also holds an abstract UNIX-domain
// socket under the event's name, so that another process of the same user can tell that the
// name is taken. The kernel removes an abstract name with its last socket, so a crashed program
// never leaves a stale name behind, and there is no file to clean up. The convention that other
// programs share is in PlatEvent.h.
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/posix/PlatEventInternal.h"

namespace {

constexpr int kListenBacklog = 128;

// A creator sits between its bind and its listen for microseconds; ten tries 10 ms apart ride
// that out many times over, while a name that refuses for 100 ms is not one of ours.
constexpr int kRefusedTries = 10;
constexpr long kRefusedPauseNs = 10L * 1000000L;

enum NAMESTATE {
  NAME_CREATED,   // bound and listening: *held is the socket
  NAME_OURS,      // a listener of our uid holds it
  NAME_FOREIGN,   // a listener of another uid holds it
  NAME_REFUSED,   // taken, but nobody listens (yet, or any more)
  NAME_FAILED     // errno says why
};

// The abstract address of name: a NUL byte, then the text. False when it does not fit.
bool NameAddress(const char *name, sockaddr_un *address, socklen_t *length) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  char *text = address->sun_path + 1;
  const size_t room = sizeof address->sun_path - 1;
  int prefix = snprintf(text, room, "kiln-event/%u/", (unsigned)geteuid());
  if (prefix < 0 || (size_t)prefix >= room) return false;
  size_t nameLength = strlen(name);
  if (nameLength > room - (size_t)prefix) return false;
  // The address is measured, not terminated: the name's bytes are the whole of it.
  memcpy(text + prefix, name, nameLength);
  *length = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + (size_t)prefix + nameLength);
  return true;
}

// One try at taking the name, or at learning who holds it.
NAMESTATE TryName(const sockaddr_un *address, socklen_t length, int *held) {
  const sockaddr *raw = reinterpret_cast<const sockaddr *>(address);
  int bound = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bound < 0) return NAME_FAILED;
  if (bind(bound, raw, length) == 0) {
    if (listen(bound, kListenBacklog) != 0) {
      int why = errno;
      close(bound);
      errno = why;
      return NAME_FAILED;
    }
    *held = bound;
    return NAME_CREATED;
  }
  int why = errno;
  close(bound);
  if (why != EADDRINUSE) {
    errno = why;
    return NAME_FAILED;
  }

  // Nonblocking, because a listener that never accepts (every creator: it only holds the name)
  // must not stall us once its backlog is full; that reads as EAGAIN and counts as a refusal.
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return NAME_FAILED;
  if (connect(probe, raw, length) != 0) {
    why = errno;
    close(probe);
    if (why == ECONNREFUSED || why == EAGAIN || why == EINTR) return NAME_REFUSED;
    errno = why;
    return NAME_FAILED;
  }
  ucred peer = {};
  socklen_t peerLength = sizeof peer;
  int rc = getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength);
  why = errno;
  close(probe);
  if (rc != 0) {
    errno = why;
    return NAME_FAILED;
  }
  return peer.uid == geteuid() ? NAME_OURS : NAME_FOREIGN;
}

}  // namespace

PLATEVENT *PlatEventCreateNamed(const char *name, bool manualReset, bool initiallySet) {
  if (!name || !name[0]) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  sockaddr_un address;
  socklen_t length = 0;
  if (!NameAddress(name, &address, &length)) {
    PlatSetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // The event comes first, so that a failed allocation never holds a name even briefly.
  PLATEVENT *event = PlatEventCreate(manualReset, initiallySet);
  if (!event) return nullptr;

  int held = -1;
  NAMESTATE state = NAME_REFUSED;
  for (int attempt = 0; attempt < kRefusedTries; ++attempt) {
    if (attempt > 0) {
      timespec pause = {0, kRefusedPauseNs};
      nanosleep(&pause, nullptr);
    }
    state = TryName(&address, length, &held);
    if (state != NAME_REFUSED) break;
  }

  uint32_t code = ERROR_SUCCESS;
  switch (state) {
    case NAME_CREATED:
      event->nameSocket = held;
      break;
    case NAME_OURS:
      code = ERROR_ALREADY_EXISTS;
      break;
    case NAME_FOREIGN:
    case NAME_REFUSED:
      code = ERROR_ACCESS_DENIED;
      break;
    case NAME_FAILED:
      code = PlatErrorFromErrno(errno);
      break;
  }
  if (state != NAME_CREATED && state != NAME_OURS) {
    PlatEventClose(event);
    event = nullptr;
  }
  PlatSetLastError(code);
  return event;
}
