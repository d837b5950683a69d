// Read-only mappings of files over mmap.
#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/PlatFileMap.h"

int PlatFileMapRead(PLATFILE file, const void **view, uint64_t *size) {
  *view = nullptr;
  *size = 0;
  struct stat info;
  if (fstat(file, &info) != 0) {
    PlatSetLastErrorFromErrno(errno);
    return 0;
  }
  if (info.st_size <= 0) {
    PlatSetLastError(ERROR_FILE_INVALID);
    return 0;
  }
  // Populated at once: the one caller reads the whole file front to back (the signature's hash),
  // and a fault for every few pages costs more than setting the mapping up in one go.
  void *mapped = mmap(nullptr, (size_t)info.st_size, PROT_READ, MAP_SHARED | MAP_POPULATE, file, 0);
  if (mapped == MAP_FAILED) {
    PlatSetLastErrorFromErrno(errno);
    return 0;
  }
  *view = mapped;
  *size = (uint64_t)info.st_size;
  return 1;
}

uint32_t PlatFileMapGranularity(void) {
  static const uint32_t page = (uint32_t)sysconf(_SC_PAGESIZE);
  return page;
}

int PlatFileMapReadAt(PLATFILE file, uint64_t offset, uint32_t length, const void **view) {
  *view = nullptr;
  struct stat info;
  if (fstat(file, &info) != 0) {
    PlatSetLastErrorFromErrno(errno);
    return 0;
  }
  // A range past the end would map pages whose reading raises SIGBUS.
  uint64_t fileSize = info.st_size > 0 ? (uint64_t)info.st_size : 0;
  if (length == 0 || offset % PlatFileMapGranularity() != 0 || offset > fileSize ||
      length > fileSize - offset) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Populated at once, as the whole view is: the caller reads the range front to back.
  void *mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, file, (off_t)offset);
  if (mapped == MAP_FAILED) {
    PlatSetLastErrorFromErrno(errno);
    return 0;
  }
  *view = mapped;
  return 1;
}

void PlatFileUnmap(const void *view, uint64_t size) {
  if (view) munmap(const_cast<void *>(view), (size_t)size);
}
