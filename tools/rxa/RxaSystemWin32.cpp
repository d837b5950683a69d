// rxa's own file and terminal calls on Windows. Files are opened with CreateFileA, so that a
// failure gives the system's own error number, and then wrapped in a C runtime descriptor
// (_open_osfhandle) for the key library's signer, which reads the archive back through one;
// reads and writes go to the handle underneath. No handle is inherited by a started program.
// The system has no mode bits: a new file takes the permissions of its directory, and a
// program needs none to run.
#include "tools/rxa/RxaSystem.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "platform/PlatError.h"
#include "platform/win32/PlatWindows.h"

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

}  // namespace

bool RxaPathInfo(const std::string &path, RXAPATHINFO *info, uint32_t *code) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return FailCode(code);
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
    HANDLE handle = CreateFileA(paths[i]->c_str(), 0,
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
  if (CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
    return true;
  }
  return FailCode(code);
}

bool RxaOpenRead(const std::string &path, int *fd, uint32_t *code) {
  *fd = -1;
  // Backup semantics open a directory too, so that the caller can say that it is one.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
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
    HANDLE handle = CreateFileA(file->temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return FailSystem(error, "cannot be made (its temporary file)");
    }
    uint32_t code = 0;
    if (!Wrap(handle, _O_RDWR, &file->fd, &code)) {
      DeleteFileA(file->temporary.c_str());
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
  ok = ok && (MoveFileExA(file->temporary.c_str(), out.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
              FailSystem(error, "cannot be put in place"));
  if (!ok) DeleteFileA(file->temporary.c_str());
  return ok;
}

bool RxaErrorIsTerminal() {
  // _isatty holds for any character device (NUL too); only a console takes a console mode.
  DWORD mode = 0;
  return _isatty(2) && GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
}

void RxaOutputBinary() { _setmode(_fileno(stdout), _O_BINARY); }
