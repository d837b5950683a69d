// A program for the stager's scripts to start, copied into the game directory under the names
// the scripts use (tool.exe, QXUPDATE.EXE, ...). It appends one line to the file that the
// environment variable MARKS names: its own file name, the number of arguments after its name
// and its working directory, "tool.exe 0 C:\game". So a test sees which programs started, in
// what order, with what command line and where. A program whose name begins with "slow" then
// stays 3 s, longer than the stager waits for a program it started.
#include <stdio.h>
#include <string.h>

#include "platform/win32/PlatWindows.h"

int main(int argc, char **argv) {
  (void)argv;
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return 2;
  const char *name = strrchr(path, '\\');
  name = name ? name + 1 : path;
  char directory[MAX_PATH];
  length = GetCurrentDirectoryA(sizeof directory, directory);
  if (length == 0 || length >= sizeof directory) return 2;
  char marks[MAX_PATH];
  length = GetEnvironmentVariableA("MARKS", marks, sizeof marks);
  if (length == 0 || length >= sizeof marks) return 2;

  char line[3 * MAX_PATH];
  int size = snprintf(line, sizeof line, "%s %d %s\n", name, argc - 1, directory);
  if (size < 0 || (size_t)size >= sizeof line) return 2;
  // One write at the end of the file: the line of a program that another one overlaps stays
  // whole.
  HANDLE file = CreateFileA(marks, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  BOOL wrote = WriteFile(file, line, (DWORD)size, &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != (DWORD)size) return 2;
  if (_strnicmp(name, "slow", 4) == 0) Sleep(3000);
  return 0;
}
