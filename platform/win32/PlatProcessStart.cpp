// Starting other programs with CreateProcessA, and waiting for them on their process handle.
//
// The program's path goes to the system twice: as the application name, which the system
// runs as it stands, and, in double quotes, as the whole command line. Without the name the
// system would take the program from the command line, trying each blank as the end of the
// path: "C:\Program Files\Kiln\QXUPDATE.EXE" would first start C:\Program.exe, if one were
// there, and then C:\Program Files\Kiln.exe. The path has been resolved beneath the
// installation directory by the caller, so it is the only program that may run; the quotes
// keep the program's own view of its command line one argument, its path, however many
// blanks it has. A Windows path holds no quote of its own, so nothing inside needs escaping.
#include <stdlib.h>
#include <string.h>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatProcess.h"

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
  // Both allocated before the start: once the program runs, there must be a handle to give
  // back.
  const size_t length = strlen(path);
  char *commandLine = static_cast<char *>(malloc(length + 3));
  PLATPROCESS *started = static_cast<PLATPROCESS *>(calloc(1, sizeof(PLATPROCESS)));
  if (!commandLine || !started) {
    free(commandLine);
    free(started);
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  commandLine[0] = '"';
  memcpy(commandLine + 1, path, length);
  commandLine[length + 1] = '"';
  commandLine[length + 2] = '\0';

  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  memset(&info, 0, sizeof info);
  // No handle of ours is inherited; the environment is ours. A program would otherwise inherit
  // our error mode (PlatSetErrorMode) and never see the system's boxes it may rely on.
  BOOL ok = CreateProcessA(path, commandLine, nullptr, nullptr, FALSE,
                           NORMAL_PRIORITY_CLASS | CREATE_DEFAULT_ERROR_MODE, nullptr,
                           workingDirectory, &startup, &info);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  free(commandLine);
  if (!ok) {
    free(started);
    // The system's codes stand (ERROR_DIRECTORY for a working directory that is not one,
    // checked before the program), but for a directory given as the program: Windows refuses
    // it with ERROR_ACCESS_DENIED, Wine 8 with ERROR_INVALID_HANDLE, which would send whoever
    // reads the log after a handle rather than after the path.
    if (error == ERROR_INVALID_HANDLE) {
      DWORD attributes = GetFileAttributesA(path);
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
