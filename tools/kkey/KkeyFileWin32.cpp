// Key files on Windows. A file is written whole into a temporary beside it, flushed, and moved
// into place: over the old file when asked to replace it, else only onto a free name, which the
// system refuses atomically when the name is taken. The system has no mode bits: a secret file
// takes the permissions of the directory it is made in (the user's own by default), and a program
// needs none to run. Paths are UTF-8 and reach the system through its wide calls. A failure gives
// the system's error number.
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/PlatError.h"
#include "tools/kkey/Kkey.h"
#include "tools/kkey/KkeyInternal.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

namespace {

// The last system error for text; a taken name is "exists already" as on Linux.
bool FailSystem(KKEYERROR *error, const std::string &text) {
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
    return KkeyFail(error, ERROR_FILE_EXISTS, "exists already");
  }
  return KkeyFail(error, code ? code : ERROR_GEN_FAILURE, text);
}

// A temporary name beside path that no other writer in this or another process picks.
std::string TemporaryBeside(const std::string &path) {
  static volatile LONG count = 0;
  char suffix[64];
  snprintf(suffix, sizeof suffix, ".kkey-%lx-%lx-%lx", (unsigned long)GetCurrentProcessId(),
           (unsigned long)InterlockedIncrement(&count), (unsigned long)GetTickCount());
  return path + suffix;
}

}  // namespace

bool KkeyPathExists(const std::string &path) {
  WIDEPATH wide;
  return PlatWidePathFromUtf8(path.c_str(), &wide) &&
         GetFileAttributesW(wide.text) != INVALID_FILE_ATTRIBUTES;
}

void KkeyPathRemove(const std::string &path) {
  WIDEPATH wide;
  if (PlatWidePathFromUtf8(path.c_str(), &wide)) DeleteFileW(wide.text);
}

bool KkeyFileRead(const std::string &path, std::string *contents, KKEYERROR *error) {
  contents->clear();
  WIDEPATH wide;
  if (!PlatWidePathFromUtf8(path.c_str(), &wide)) return FailSystem(error, "cannot be opened");
  HANDLE file = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD attributes = GetFileAttributesW(wide.text);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return KkeyFail(error, ERROR_DIRECTORY, "is a directory");
    }
    return FailSystem(error, "cannot be opened");
  }
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      FailSystem(error, "cannot be read");
      CloseHandle(file);
      contents->clear();
      return false;
    }
    if (got == 0) break;
    if (contents->size() + got > KKEY_MAX_FILE) {
      CloseHandle(file);
      contents->clear();
      return KkeyFail(error, ERROR_INVALID_DATA, "is too large to be a key file");
    }
    contents->append(chunk, got);
  }
  CloseHandle(file);
  return true;
}

bool KkeyFileWrite(const std::string &path, const void *data, size_t size, KKEYFILEKIND kind,
                   bool replace, KKEYERROR *error) {
  (void)kind;
  if (path.empty() || (!data && size > 0)) {
    return KkeyFail(error, ERROR_INVALID_PARAMETER, "no file or no data");
  }
  if (!replace && KkeyPathExists(path)) return KkeyFail(error, ERROR_FILE_EXISTS, "exists already");
  const std::string temporary = TemporaryBeside(path);
  WIDEPATH wideTemporary, widePath;
  if (!PlatWidePathFromUtf8(temporary.c_str(), &wideTemporary) ||
      !PlatWidePathFromUtf8(path.c_str(), &widePath)) {
    return FailSystem(error, "cannot be made (its temporary file)");
  }
  HANDLE file = CreateFileW(wideTemporary.text, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return FailSystem(error, "cannot be made (its temporary file)");
  }
  auto abandon = [&](const char *what) {
    FailSystem(error, what);
    CloseHandle(file);
    DeleteFileW(wideTemporary.text);
    return false;
  };
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  size_t done = 0;
  while (done < size) {
    const DWORD want = size - done > 0x40000000u ? 0x40000000u : (DWORD)(size - done);
    DWORD wrote = 0;
    if (!WriteFile(file, bytes + done, want, &wrote, nullptr)) return abandon("cannot be written");
    if (wrote == 0) {
      SetLastError(ERROR_DISK_FULL);
      return abandon("cannot be written");
    }
    done += wrote;
  }
  if (!FlushFileBuffers(file)) return abandon("cannot be flushed to the disk");
  if (!CloseHandle(file)) {
    FailSystem(error, "cannot be written");
    DeleteFileW(wideTemporary.text);
    return false;
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(wideTemporary.text, widePath.text, flags)) {
    FailSystem(error, "cannot be put in place");
    DeleteFileW(wideTemporary.text);
    return false;
  }
  return true;
}
