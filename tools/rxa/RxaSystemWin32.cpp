// rxa's own file and terminal calls on Windows. Paths are UTF-8, as on Linux, and reach the
// system through its wide calls (a path that is not UTF-8 is ERROR_INVALID_NAME). Files are
// opened with CreateFileW, so that a failure gives the system's own error number, and then wrapped in a C runtime descriptor
// (_open_osfhandle) for the key library's signer, which reads the archive back through one;
// reads and writes go to the handle underneath. No handle is inherited by a started program.
// The system has no mode bits: a new file takes the permissions of its directory, and a
// program needs none to run.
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

bool FailSystem(RXAERROR *error, const std::string &text) { return RxaFail(error, LastError(), text); }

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

// Each write or read asks for at most this much, well inside a DWORD.
constexpr size_t kMaxTransfer = 1u << 30;

// The path in the system's wide form; false with the system's code in *code.
bool Wide(const std::string &path, WIDEPATH *wide, uint32_t *code) {
  if (PlatWidePathFromUtf8(path.c_str(), wide)) return true;
  return FailCode(code);
}

// The same for a step whose failure is a line of its own.
bool Wide(const std::string &path, WIDEPATH *wide, RXAERROR *error, const std::string &text) {
  return PlatWidePathFromUtf8(path.c_str(), wide) || FailSystem(error, text);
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

void RxaClose(int fd) { _close(fd); }

bool RxaOutputCreate(const std::string &out, bool /*program*/, RXAOUTFILE *file,
                     RXAERROR *error) {
  // The name takes the process and a count, and CREATE_NEW refuses a name that is taken, so
  // that two writers never share a temporary.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".rxa-%lu-%u", (unsigned long)GetCurrentProcessId(),
             counter++);
    file->temporary = out + suffix;
    WIDEPATH wide;
    if (!Wide(file->temporary, &wide, error, "cannot be made (its temporary file)")) return false;
    HANDLE handle = CreateFileW(wide.text, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return FailSystem(error, "cannot be made (its temporary file)");
    }
    uint32_t code = 0;
    if (!Wrap(handle, _O_RDWR, &file->fd, &code)) {
      DeleteFileW(wide.text);
      return RxaFail(error, code, "cannot be made (its temporary file)");
    }
    return true;
  }
  return RxaFail(error, ERROR_FILE_EXISTS, "cannot be made (its temporary file)");
}

bool RxaOutputWriteAt(const RXAOUTFILE &file, uint64_t offset, const void *data, size_t size,
                      RXAERROR *error) {
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  for (size_t done = 0; done < size;) {
    const uint64_t at = offset + done;
    OVERLAPPED place = {};
    place.Offset = (DWORD)at;
    place.OffsetHigh = (DWORD)(at >> 32);
    const size_t want = size - done < kMaxTransfer ? size - done : kMaxTransfer;
    DWORD wrote = 0;
    if (!WriteFile(HandleOf(file.fd), bytes + done, (DWORD)want, &wrote, &place)) {
      return FailSystem(error, "cannot be written");
    }
    if (wrote == 0) return RxaFail(error, ERROR_DISK_FULL, "cannot be written");
    done += wrote;
  }
  return true;
}

bool RxaOutputFinish(RXAOUTFILE *file, const std::string &out, bool ok, RXAERROR *error) {
  ok = ok && (FlushFileBuffers(HandleOf(file->fd)) ||
              FailSystem(error, "cannot be flushed to the disk"));
  const int closed = _close(file->fd);
  file->fd = -1;
  ok = ok && (closed == 0 || RxaFail(error, ERROR_WRITE_FAULT, "cannot be written"));
  // The temporary's name converted before (it was made), so only the target's can fail here.
  WIDEPATH from, to;
  PlatWidePathFromUtf8(file->temporary.c_str(), &from);
  ok = ok && Wide(out, &to, error, "cannot be put in place");
  ok = ok && (MoveFileExW(from.text, to.text, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
              FailSystem(error, "cannot be put in place"));
  if (!ok) DeleteFileW(from.text);
  return ok;
}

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
