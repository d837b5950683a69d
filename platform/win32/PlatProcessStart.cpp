// Starting other programs with CreateProcessW, and waiting for them on their process handle.
//
// The program's path goes to the system twice: as the application name, which the system
// runs as it stands, and, in double quotes, as the whole command line. Without the name the
// system would take the program from the command line, trying each blank as the end of the
// path: "C:\Program Files\Kiln\QXUPDATE.EXE" would first start C:\Program.exe, if one were
// there, and then C:\Program Files\Kiln.exe. The path has been resolved beneath the
// installation directory by the caller, so it is the only program that may run; the quotes
// keep the program's own view of its command line one argument, its path, however many
// blanks it has. A Windows path holds no quote of its own, so nothing inside needs escaping.
// The path and the working directory are UTF-8 and go to the system in wide form.
//
// A program found beneath a directory is started while every directory on its final path, and
// its file, are held open without delete sharing: from the check until CreateProcessW returns,
// the system lets no program of its own rename or remove any of them, so the path it opens
// again is the path that was checked.
#include <stdlib.h>
#include <string.h>

#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatProcess.h"
#include "platform/win32/PlatBeneathInternal.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

struct PLATPROCESS {
  HANDLE handle;
};

int PlatProcessStart(const char *path, const char *workingDirectory, PLATPROCESS **process) {
  if (process) *process = nullptr;
  if (!path || !path[0] || !workingDirectory || !workingDirectory[0] || !process) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The command line is the program's path in quotes: the system's limit for the whole line
  // (32767 units) is far beyond any path. Both made before the start: once the program runs,
  // there must be a handle to give back. Both paths go as they are given, without the long
  // form: the program sees its own path in its command line, and a current directory is held
  // to the ordinary limit by the system.
  WIDEPATH program, directory;
  wchar_t commandLine[PLAT_WIDE_PATH_UNITS + 2];
  if (!PlatWideFromUtf8(path, program.text, PLAT_WIDE_PATH_UNITS) ||
      !PlatWideFromUtf8(workingDirectory, directory.text, PLAT_WIDE_PATH_UNITS)) {
    return 0;
  }
  PLATPROCESS *started = static_cast<PLATPROCESS *>(calloc(1, sizeof(PLATPROCESS)));
  if (!started) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const size_t length = wcslen(program.text);
  commandLine[0] = L'"';
  memcpy(commandLine + 1, program.text, length * sizeof(wchar_t));
  commandLine[length + 1] = L'"';
  commandLine[length + 2] = L'\0';

  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  memset(&info, 0, sizeof info);
  // No handle of ours is inherited; the environment is ours. A program would otherwise inherit
  // our error mode (PlatSetErrorMode) and never see the system's boxes it may rely on.
  BOOL ok = CreateProcessW(program.text, commandLine, nullptr, nullptr, FALSE,
                           NORMAL_PRIORITY_CLASS | CREATE_DEFAULT_ERROR_MODE, nullptr,
                           directory.text, &startup, &info);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (!ok) {
    free(started);
    // The system's codes stand (ERROR_DIRECTORY for a working directory that is not one,
    // checked before the program), but for a directory given as the program: Windows refuses
    // it with ERROR_ACCESS_DENIED, Wine 8 with ERROR_INVALID_HANDLE, which would send whoever
    // reads the log after a handle rather than after the path.
    if (error == ERROR_INVALID_HANDLE) {
      DWORD attributes = GetFileAttributesW(program.text);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ERROR_ACCESS_DENIED;
      }
    }
    PlatSetLastError(error);
    return 0;
  }
  // The program's first thread is never ours to watch. (Wine starts a Linux program without
  // handles: such a program runs, but its wait and exit code fail with ERROR_INVALID_HANDLE.)
  if (info.hThread) CloseHandle(info.hThread);
  started->handle = info.hProcess;
  *process = started;
  return 1;
}

namespace {

// The watch of the holds, for tests; null in every run.
void (*s_holdWatch)(const char *path, int taken) = nullptr;

// The most holds a path can need: one per component, and a component takes two bytes at least.
constexpr uint32_t kMostHolds = PLAT_BENEATH_PATH_SIZE / 2;

struct HOLDS {
  HANDLE handle[kMostHolds];
  uint32_t length[kMostHolds];        // how much of path each hold names
  uint32_t count;
  char path[PLAT_BENEATH_PATH_SIZE];  // the program's final path
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Tells the watch of the hold at index (taken 1, released 0).
void Tell(const HOLDS *holds, uint32_t index, int taken) {
  if (!s_holdWatch) return;
  char at[PLAT_BENEATH_PATH_SIZE];
  memcpy(at, holds->path, holds->length[index]);
  at[holds->length[index]] = '\0';
  s_holdWatch(at, taken);
}

// Holds the first length bytes of holds->path open without delete sharing (a directory too);
// false with the last error. The program is held without write
// sharing as well: the start's own open of its image (read and execute, with read sharing) is
// not in the way of that.
bool Hold(HOLDS *holds, uint32_t length, bool program) {
  if (holds->count == kMostHolds) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  char path[PLAT_BENEATH_PATH_SIZE];
  memcpy(path, holds->path, length);
  path[length] = '\0';
  WIDEPATH wide;
  if (!PlatWidePathFromUtf8(path, &wide)) return false;
  // Sharing binds only a handle with access to the content: reading a directory's list and
  // passing through it, reading and executing the program.
  const DWORD access = FILE_READ_ATTRIBUTES | (program ? FILE_READ_DATA | FILE_EXECUTE
                                                       : FILE_LIST_DIRECTORY | FILE_TRAVERSE);
  HANDLE handle = CreateFileW(wide.text, access,
                              program ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  holds->handle[holds->count] = handle;
  holds->length[holds->count] = length;
  Tell(holds, holds->count++, 1);
  return true;
}

// Releases the holds, the program first, then its directories from the innermost out.
void ReleaseHolds(HOLDS *holds) {
  DWORD code = GetLastError();
  while (holds->count > 0) {
    CloseHandle(holds->handle[--holds->count]);
    Tell(holds, holds->count, 0);
  }
  SetLastError(code);
}

// Where the first directory on a final path ends, its separator included: a drive's root
// ("C:" and a backslash) or a share's (two backslashes, server, share, backslash); 0 for a
// path of neither form.
uint32_t RootLength(const char *path) {
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    uint32_t at = 2;
    for (int part = 0; part < 2; ++part) {
      while (path[at] && !IsSeparator(path[at])) ++at;
      if (!path[at]) return 0;
      ++at;
    }
    return at;
  }
  return path[0] && path[1] == ':' && IsSeparator(path[2]) ? 3 : 0;
}

// Holds every directory on holds->path, the root first, then the program itself; false with
// the last error (what was taken stays for ReleaseHolds).
bool TakeHolds(HOLDS *holds) {
  const uint32_t length = (uint32_t)strlen(holds->path);
  const uint32_t root = RootLength(holds->path);
  if (root == 0 || root >= length) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (!Hold(holds, root, false)) return false;
  for (uint32_t at = root; at < length; ++at) {
    if (IsSeparator(holds->path[at]) && !Hold(holds, at, false)) return false;
  }
  return Hold(holds, length, true);
}

}  // namespace

void PlatProcessSetHoldWatch(void (*watch)(const char *path, int taken)) {
  s_holdWatch = watch;
}

int PlatProcessStartBeneath(const char *base, const char *name, PLATPROCESS **process) {
  if (process) *process = nullptr;
  if (!base || !base[0] || !name || !name[0] || !process) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HOLDS *holds = static_cast<HOLDS *>(calloc(1, sizeof(HOLDS)));
  if (!holds) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  int started = 0;
  if (PlatPathResolveBeneath(base, name, holds->path, sizeof holds->path)) {
    // Held, the program's path is asked again: it must still be the path that was checked.
    char final[PLAT_BENEATH_PATH_SIZE];
    BY_HANDLE_FILE_INFORMATION info;
    if (!TakeHolds(holds)) {
      // the last error stands
    } else if (!GetFileInformationByHandle(holds->handle[holds->count - 1], &info) ||
               !PlatBeneathFinalPath(holds->handle[holds->count - 1], final, sizeof final)) {
      // the last error stands
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
               !PlatBeneathIsInside(holds->path, final) || strlen(final) != strlen(holds->path)) {
      SetLastError(ERROR_ACCESS_DENIED);
    } else {
      started = PlatProcessStart(holds->path, base, process);
    }
    ReleaseHolds(holds);
  }
  free(holds);
  return started;
}

int PlatProcessWait(PLATPROCESS *process, uint32_t milliseconds) {
  if (!process) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  static_assert(PLAT_WAIT_INFINITE == INFINITE, "the wait's no-limit value is the system's");
  DWORD waited = WaitForSingleObject(process->handle, milliseconds);
  if (waited == WAIT_OBJECT_0) return 1;
  if (waited == WAIT_TIMEOUT) PlatSetLastError(ERROR_TIMEOUT);
  return 0;
}

int PlatProcessExitCode(PLATPROCESS *process, uint32_t *code) {
  if (code) *code = 0;
  if (!process || !code) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process->handle, &exitCode)) return 0;
  *code = exitCode;
  return 1;
}

void PlatProcessClose(PLATPROCESS *process) {
  if (!process) return;
  // Closing the handle leaves the program running; the system keeps its process until it ends.
  if (process->handle) CloseHandle(process->handle);
  free(process);
}
