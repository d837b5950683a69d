// Read-only mappings of whole files over mmap.
#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>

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

void PlatFileUnmap(const void *view, uint64_t size) {
  if (view) munmap(const_cast<void *>(view), (size_t)size);
}
