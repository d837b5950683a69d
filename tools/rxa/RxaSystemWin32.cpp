// rxa's own file and terminal calls on Windows. Paths are UTF-8, as on Linux, and reach the
// system through its wide calls (a path that is not UTF-8 is ERROR_INVALID_NAME). Files are
// opened with CreateFileW, so that a failure gives the system's own error number, and then
// wrapped in a C runtime descriptor (_open_osfhandle); reads go to the handle underneath. No
// handle is inherited by a started program.
#include "tools/rxa/RxaSystem.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <errno.h>
#include <stdlib.h>

#include "platform/PlatError.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

// msvcrt's splitter of the wide command line; its last argument is the runtime's start-up
// record, a single int (the new-handler mode) that it reads.
extern "C" int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***environment,
                                      int expandWildcards, int *startup);

const char RXA_PATH_SEPARATORS[] = "/\\";

namespace {

uint32_t LastError() {
  const DWORD code = GetLastError();
  return code ? code : ERROR_GEN_FAILURE;
}

bool FailCode(uint32_t *code) {
  *code = LastError();
  return false;
}

HANDLE HandleOf(int fd) { return (HANDLE)_get_osfhandle(fd); }

// The handle as a descriptor that owns it; on failure the handle is closed.
bool Wrap(HANDLE handle, int flags, int *fd, uint32_t *code) {
  *fd = _open_osfhandle((intptr_t)handle, flags | _O_BINARY);
  if (*fd >= 0) return true;
  CloseHandle(handle);
  *code = ERROR_TOO_MANY_OPEN_FILES;
  return false;
}

// Each read asks for at most this much, well inside a DWORD.
constexpr size_t kMaxTransfer = 1u << 30;

// The path in the system's wide form; false with the system's code in *code.
bool Wide(const std::string &path, WIDEPATH *wide, uint32_t *code) {
  if (PlatWidePathFromUtf8(path.c_str(), wide)) return true;
  return FailCode(code);
}

}  // namespace

bool RxaPathInfo(const std::string &path, RXAPATHINFO *info, uint32_t *code) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  WIDEPATH wide;
  if (!Wide(path, &wide, code)) return false;
  if (!GetFileAttributesExW(wide.text, GetFileExInfoStandard, &data)) return FailCode(code);
  info->kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? RXA_PATH_DIRECTORY
                                                                  : RXA_PATH_FILE;
  info->size = ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
  return true;
}

bool RxaSameFile(const std::string &a, const std::string &b) {
  // A file's identity is its volume and its index there; the handles ask for no access at all.
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string *paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    WIDEPATH wide;
    if (!PlatWidePathFromUtf8(paths[i]->c_str(), &wide)) return false;
    HANDLE handle = CreateFileW(wide.text, 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const BOOL known = GetFileInformationByHandle(handle, &info[i]);
    CloseHandle(handle);
    if (!known) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

bool RxaMakeDirectory(const std::string &path, uint32_t *code) {
  WIDEPATH wide;
  if (!Wide(path, &wide, code)) return false;
  if (CreateDirectoryW(wide.text, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
    return true;
  }
  return FailCode(code);
}

bool RxaOpenRead(const std::string &path, int *fd, uint32_t *code) {
  *fd = -1;
  WIDEPATH wide;
  if (!Wide(path, &wide, code)) return false;
  // Backup semantics open a directory too, so that the caller can say that it is one.
  HANDLE handle = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailCode(code);
  return Wrap(handle, _O_RDONLY, fd, code);
}

bool RxaOpenInfo(int fd, RXAPATHINFO *info, uint32_t *code) {
  HANDLE handle = HandleOf(fd);
  info->kind = RXA_PATH_OTHER;
  info->size = 0;
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;  // a pipe or a device
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle, &data)) return FailCode(code);
  info->kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? RXA_PATH_DIRECTORY
                                                                  : RXA_PATH_FILE;
  info->size = ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
  return true;
}

bool RxaReadSome(int fd, void *buffer, size_t size, size_t *got, uint32_t *code) {
  *got = 0;
  DWORD count = 0;
  if (!ReadFile(HandleOf(fd), buffer, (DWORD)(size < kMaxTransfer ? size : kMaxTransfer), &count,
                nullptr)) {
    // A pipe whose writer has gone is at its end.
    if (GetLastError() == ERROR_BROKEN_PIPE) return true;
    return FailCode(code);
  }
  *got = count;
  return true;
}

bool RxaPathIsLink(const std::string &path) {
  WIDEPATH wide;
  if (!PlatWidePathFromUtf8(path.c_str(), &wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.text);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool RxaOpenReadWrite(const std::string &path, int *fd, uint32_t *code) {
  *fd = -1;
  WIDEPATH wide;
  if (!Wide(path, &wide, code)) return false;
  // Others may read the patch meanwhile, but not write it.
  HANDLE handle = CreateFileW(wide.text, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailCode(code);
  return Wrap(handle, _O_RDWR, fd, code);
}

namespace {

// An OVERLAPPED that names offset, for a positioned read or write on a handle opened without
// FILE_FLAG_OVERLAPPED (the call then waits, and the file position is not relied on).
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = (DWORD)offset;
  at.OffsetHigh = (DWORD)(offset >> 32);
  return at;
}

}  // namespace

bool RxaWriteAt(int fd, uint64_t offset, const void *data, size_t size, uint32_t *code) {
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  for (size_t done = 0; done < size;) {
    OVERLAPPED at = At(offset + done);
    DWORD count = 0;
    const DWORD want = (DWORD)(size - done < kMaxTransfer ? size - done : kMaxTransfer);
    if (!WriteFile(HandleOf(fd), bytes + done, want, &count, &at)) return FailCode(code);
    if (count == 0) {
      *code = ERROR_WRITE_FAULT;
      return false;
    }
    done += count;
  }
  return true;
}

bool RxaReadAt(int fd, uint64_t offset, void *buffer, size_t size, uint32_t *code) {
  uint8_t *bytes = static_cast<uint8_t *>(buffer);
  for (size_t done = 0; done < size;) {
    OVERLAPPED at = At(offset + done);
    DWORD count = 0;
    const DWORD want = (DWORD)(size - done < kMaxTransfer ? size - done : kMaxTransfer);
    if (!ReadFile(HandleOf(fd), bytes + done, want, &count, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) {
        *code = ERROR_HANDLE_EOF;
        return false;
      }
      return FailCode(code);
    }
    if (count == 0) {
      *code = ERROR_HANDLE_EOF;
      return false;
    }
    done += count;
  }
  return true;
}

bool RxaFlush(int fd, uint32_t *code) {
  return FlushFileBuffers(HandleOf(fd)) || FailCode(code);
}

void RxaClose(int fd) { _close(fd); }

FILE *RxaOpenStream(const std::string &path, const char *mode) {
  WIDEPATH wide;
  wchar_t wideMode[8];
  if (!PlatWidePathFromUtf8(path.c_str(), &wide) || !PlatWideFromUtf8(mode, wideMode, 8)) {
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(wide.text, wideMode);
}

void RxaProgramArguments(int *argc, char ***argv) {
  int count = 0, mode = 0;
  wchar_t **wide = nullptr, **environment = nullptr;
  if (__wgetmainargs(&count, &wide, &environment, 0, &mode) < 0 || !wide || count < 0) return;
  // Each argument in room of its own that lives as long as the program.
  char **utf8 = static_cast<char **>(calloc((size_t)count + 1, sizeof(char *)));
  if (!utf8) return;
  for (int i = 0; i < count; ++i) {
    const size_t room = wcslen(wide[i]) * 3 + 1;  // up to three bytes a unit
    utf8[i] = static_cast<char *>(malloc(room));
    if (!utf8[i] || !PlatUtf8FromWide(wide[i], -1, utf8[i], (uint32_t)room)) return;
  }
  *argc = count;
  *argv = utf8;
}

bool RxaErrorIsTerminal() {
  // _isatty holds for any character device (NUL too); only a console takes a console mode.
  DWORD mode = 0;
  return _isatty(2) && GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
}

void RxaOutputBinary() { _setmode(_fileno(stdout), _O_BINARY); }
