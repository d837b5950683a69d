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
#include <stdlib.h>
#include <string.h>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatProcess.h"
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
