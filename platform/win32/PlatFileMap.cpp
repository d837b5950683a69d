// Read-only mappings of files over file-mapping objects. The mapping object is closed as
// soon as its view exists: the view keeps the section alive until UnmapViewOfFile, so nothing
// but the view's address has to be kept for the unmap.
#include <stdint.h>

#include "platform/PlatError.h"
#include "platform/PlatFileMap.h"

#include "platform/win32/PlatWindows.h"

namespace {

// Views length bytes of the file from offset (0 for the rest of the file). The mapping object
// spans the whole file and costs no address space; only the view does.
int MapRange(HANDLE handle, uint64_t offset, uint32_t length, const void **view) {
  HANDLE mapping = CreateFileMappingA(handle, nullptr, PAGE_READONLY | SEC_COMMIT, 0, 0, nullptr);
  if (!mapping) return 0;
  void *mapped = MapViewOfFile(mapping, FILE_MAP_READ, (DWORD)(offset >> 32), (DWORD)offset, length);
  DWORD code = mapped ? ERROR_SUCCESS : GetLastError();
  CloseHandle(mapping);
  if (!mapped) {
    SetLastError(code);
    return 0;
  }
  *view = mapped;
  return 1;
}

}  // namespace

int PlatFileMapRead(PLATFILE file, const void **view, uint64_t *size) {
  *view = nullptr;
  *size = 0;
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER length;
  if (!GetFileSizeEx(handle, &length)) return 0;
  if (length.QuadPart <= 0) {
    SetLastError(ERROR_FILE_INVALID);
    return 0;
  }
  // A file larger than the address space cannot be viewed whole.
  if ((uint64_t)length.QuadPart > (uint64_t)SIZE_MAX) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (!MapRange(handle, 0, 0, view)) return 0;
  *size = (uint64_t)length.QuadPart;
  return 1;
}

uint32_t PlatFileMapGranularity(void) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

int PlatFileMapReadAt(PLATFILE file, uint64_t offset, uint32_t length, const void **view) {
  *view = nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return 0;
  uint64_t fileSize = size.QuadPart > 0 ? (uint64_t)size.QuadPart : 0;
  if (length == 0 || offset % PlatFileMapGranularity() != 0 || offset > fileSize ||
      length > fileSize - offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return MapRange(handle, offset, length, view);
}

void PlatFileUnmap(const void *view, uint64_t size) {
  (void)size;  // a view goes whole, whatever its length
  if (view) UnmapViewOfFile(view);
}
