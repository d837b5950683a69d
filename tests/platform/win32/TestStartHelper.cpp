// A program for the process start tests on Windows: it writes how it was started into the
// file named by KILN_START_REPORT, one "key=value" line each: commandline (as the system gives
// it), argc and argv0 (as the C runtime splits it), module (its own path), cwd and value
// (KILN_START_VALUE, or "(unset)"), and inherited: "yes" when the handle whose number
// KILN_START_HANDLE gives is open here on the file that KILN_START_HANDLE_FILE names, else
// "no". With KILN_START_HOLD it holds the named event it names from before the report is
// there, and waits for it to be set (at most a minute) after. It exits with KILN_START_EXIT
// (0 when unset). It takes its orders from the environment
// because its only argument must be its own path.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/win32/PlatWindows.h"

namespace {

// Whether number is a handle of ours on the same file as path.
bool Inherited(const char *number, const char *path) {
  HANDLE handle = reinterpret_cast<HANDLE>((uintptr_t)strtoul(number, nullptr, 10));
  BY_HANDLE_FILE_INFORMATION given, own;
  if (!GetFileInformationByHandle(handle, &given)) return false;
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool same = GetFileInformationByHandle(file, &own) &&
              own.dwVolumeSerialNumber == given.dwVolumeSerialNumber &&
              own.nFileIndexHigh == given.nFileIndexHigh &&
              own.nFileIndexLow == given.nFileIndexLow;
  CloseHandle(file);
  return same;
}

}  // namespace

int main(int argc, char **argv) {
  const char *reportPath = getenv("KILN_START_REPORT");
  if (!reportPath) return 120;
  // The event is held before the report appears, so that a test that has seen the report
  // knows the event is held too.
  const char *hold = getenv("KILN_START_HOLD");
  HANDLE event = hold ? OpenEventA(SYNCHRONIZE, FALSE, hold) : nullptr;
  if (hold && !event) return 122;
  // Written under another name and then renamed: the report appears whole.
  const std::string partial = std::string(reportPath) + ".part";
  FILE *report = fopen(partial.c_str(), "w");
  if (!report) return 121;
  fprintf(report, "commandline=%s\n", GetCommandLineA());
  fprintf(report, "argc=%d\n", argc);
  fprintf(report, "argv0=%s\n", argc > 0 ? argv[0] : "");
  char text[MAX_PATH * 4];
  DWORD length = GetModuleFileNameA(nullptr, text, sizeof text);
  fprintf(report, "module=%s\n", length > 0 && length < sizeof text ? text : "(unknown)");
  length = GetCurrentDirectoryA(sizeof text, text);
  fprintf(report, "cwd=%s\n", length > 0 && length < sizeof text ? text : "(unknown)");
  const char *value = getenv("KILN_START_VALUE");
  fprintf(report, "value=%s\n", value ? value : "(unset)");
  const char *handle = getenv("KILN_START_HANDLE");
  const char *handleFile = getenv("KILN_START_HANDLE_FILE");
  fprintf(report, "inherited=%s\n", handle && handleFile && Inherited(handle, handleFile) ? "yes"
                                                                                           : "no");
  fclose(report);
  if (!MoveFileExA(partial.c_str(), reportPath, MOVEFILE_REPLACE_EXISTING)) return 123;

  if (event) {
    WaitForSingleObject(event, 60000);
    CloseHandle(event);
  }
  const char *exitCode = getenv("KILN_START_EXIT");
  return exitCode ? (int)strtoul(exitCode, nullptr, 0) : 0;
}
