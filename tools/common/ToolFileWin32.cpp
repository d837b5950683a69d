// The tools' file layer on Windows (ToolFile.h). Paths are UTF-8 and reach the system through
// its wide calls (a path that is not UTF-8 is ERROR_INVALID_NAME). The temporary is made with
// CreateFileW, so that a failure gives the system's own error number, and then wrapped in a C
// runtime descriptor (_open_osfhandle) for a caller that reads it back through one; writes go
// to the handle underneath. It is moved into place over the old file when asked to replace it,
// else only onto a free name, which the system refuses atomically when the name is taken. No
// handle is inherited by a started program.
#include "tools/common/ToolFile.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

namespace {

// Each write asks for at most this much, well inside a DWORD.
constexpr size_t kMaxTransfer = 1u << 30;

bool Fail(TOOLFILEERROR *error, TOOLFILESTEP step, uint32_t code, const std::string &file) {
  if (error) {
    error->step = step;
    error->errnoValue = 0;
    error->code = code;
    error->file = file;
  }
  return false;
}

// The last system error for step.
bool FailSystem(TOOLFILEERROR *error, TOOLFILESTEP step, const std::string &file) {
  const DWORD code = GetLastError();
  return Fail(error, step, code ? code : ERROR_GEN_FAILURE, file);
}

HANDLE HandleOf(int fd) { return (HANDLE)_get_osfhandle(fd); }

}  // namespace

bool ToolOutputCreate(const std::string &path, const char *tag, TOOLFILEKIND /*kind*/,
                      TOOLOUTFILE *file, TOOLFILEERROR *error) {
  // The name takes the process and a count, and CREATE_NEW refuses a name that is taken, so
  // that two writers never share a temporary.
  static volatile LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    snprintf(suffix, sizeof suffix, ".%s-%lu-%lu", tag, (unsigned long)GetCurrentProcessId(),
             (unsigned long)InterlockedIncrement(&counter));
    file->temporary = path + suffix;
    WIDEPATH wide;
    if (!PlatWidePathFromUtf8(file->temporary.c_str(), &wide)) {
      return FailSystem(error, TOOL_STEP_CREATE, file->temporary);
    }
    HANDLE handle = CreateFileW(wide.text, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return FailSystem(error, TOOL_STEP_CREATE, file->temporary);
    }
    file->fd = _open_osfhandle((intptr_t)handle, _O_RDWR | _O_BINARY);
    if (file->fd < 0) {
      CloseHandle(handle);
      DeleteFileW(wide.text);
      return Fail(error, TOOL_STEP_CREATE, ERROR_TOO_MANY_OPEN_FILES, file->temporary);
    }
    return true;
  }
  return Fail(error, TOOL_STEP_CREATE, ERROR_FILE_EXISTS, file->temporary);
}

bool ToolOutputWriteAt(const TOOLOUTFILE &file, uint64_t offset, const void *data, size_t size,
                       TOOLFILEERROR *error) {
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  for (size_t done = 0; done < size;) {
    const uint64_t at = offset + done;
    OVERLAPPED place = {};
    place.Offset = (DWORD)at;
    place.OffsetHigh = (DWORD)(at >> 32);
    const size_t want = size - done < kMaxTransfer ? size - done : kMaxTransfer;
    DWORD wrote = 0;
    if (!WriteFile(HandleOf(file.fd), bytes + done, (DWORD)want, &wrote, &place)) {
      return FailSystem(error, TOOL_STEP_WRITE, file.temporary);
    }
    if (wrote == 0) return Fail(error, TOOL_STEP_WRITE, ERROR_DISK_FULL, file.temporary);
    done += wrote;
  }
  return true;
}

bool ToolOutputFinish(TOOLOUTFILE *file, const std::string &path, bool ok, bool replace,
                      TOOLFILEERROR *error) {
  ok = ok && (FlushFileBuffers(HandleOf(file->fd)) ||
              FailSystem(error, TOOL_STEP_FLUSH, file->temporary));
  const int closed = _close(file->fd);
  file->fd = -1;
  ok = ok && (closed == 0 || Fail(error, TOOL_STEP_WRITE, ERROR_WRITE_FAULT, file->temporary));
  // The temporary's name converted before (it was made), so only the target's can fail here.
  WIDEPATH from, to;
  PlatWidePathFromUtf8(file->temporary.c_str(), &from);
  ok = ok && (PlatWidePathFromUtf8(path.c_str(), &to) || FailSystem(error, TOOL_STEP_PLACE, path));
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  ok = ok && (MoveFileExW(from.text, to.text, flags) || FailSystem(error, TOOL_STEP_PLACE, path));
  if (!ok) DeleteFileW(from.text);
  return ok;
}

bool ToolPathExists(const std::string &path) {
  WIDEPATH wide;
  return PlatWidePathFromUtf8(path.c_str(), &wide) &&
         GetFileAttributesW(wide.text) != INVALID_FILE_ATTRIBUTES;
}

void ToolPathRemove(const std::string &path) {
  WIDEPATH wide;
  if (PlatWidePathFromUtf8(path.c_str(), &wide)) DeleteFileW(wide.text);
}
