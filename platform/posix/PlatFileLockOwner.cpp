// Whose lock keeps a file from being replaced. Any user who may read a game file may also hold a
// shared flock on it, so a lock alone does not say that the running game has the file: the
// kernel's table of locks (/proc/locks) names the process that took each flock, by the device and
// inode of its file, and only a process of our own user counts. A line without a process (an
// open-file-description lock shows -1, a lock whose taker has exited while another process keeps
// the file open shows 0) names nobody, and neither does a process that is gone by the time its
// status is read.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/posix/PlatReplaceTargetInternal.h"

namespace {

// Whether process pid runs with our effective user id, from the "Uid:" line of its status
// (real, effective, saved, file system). The owner of /proc/PID would not do: a process that
// changed its ids from root is not dumpable, and its entry then belongs to root.
bool RunsAsUs(long pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/status", pid);
  FILE *status = fopen(path, "re");
  if (!status) return false;
  char line[256];
  bool ours = false;
  while (fgets(line, sizeof line, status)) {
    unsigned long real = 0, effective = 0;
    if (sscanf(line, "Uid: %lu %lu", &real, &effective) == 2) {
      ours = effective == (unsigned long)geteuid();
      break;
    }
  }
  fclose(status);
  return ours;
}

}  // namespace

int PlatFileLockedByOurUser(int file) {
  struct stat info;
  // Without the file's identity or the table every lock counts: the game's lock must never be
  // passed over for want of a way to tell.
  if (fstat(file, &info) != 0) return 1;
  FILE *locks = fopen("/proc/locks", "re");
  if (!locks) return 1;
  // "12: FLOCK  ADVISORY  READ  4242 08:01:131090 0 EOF"; the device's numbers are hex. A
  // process that waits for a lock has a line of its own with "->" after the number, which the
  // type's test passes over.
  char line[256];
  bool ours = false;
  while (!ours && fgets(line, sizeof line, locks)) {
    char type[16] = "";
    long pid = 0;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long long inode = 0;
    if (sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", type, &pid, &devMajor, &devMinor,
               &inode) != 5) {
      continue;
    }
    if (strcmp(type, "FLOCK") != 0 || pid <= 0) continue;
    if (devMajor != major(info.st_dev) || devMinor != minor(info.st_dev) ||
        inode != (unsigned long long)info.st_ino) {
      continue;
    }
    ours = RunsAsUs(pid);
  }
  fclose(locks);
  return ours ? 1 : 0;
}
