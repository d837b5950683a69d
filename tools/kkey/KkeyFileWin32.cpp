// Key files read on Windows; the tools' file layer writes them (tools/common/ToolFile.h). Paths
// are UTF-8 and reach the system through its wide calls. A failure gives the system's error
// number.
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

}  // namespace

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
