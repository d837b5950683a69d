// Paths in the system's form, as the stager builds them: a drive or directory part, backslashes
// between the components, and a file name at the end. Nothing here touches a file.
#include "stager/PathText.h"

#include "kiln/err/KErr.h"
#include "kiln/util/KStr.h"
#include "platform/PlatError.h"

char *FileNamePart(char *path) {
  if (!path) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A drive prefix without a backslash ("C:name") still ends at its colon.
  char *name = path;
  char *colon = KStrFindLastChar(name, ':');
  if (colon) name = colon + 1;
  char *backslash = KStrFindLastChar(name, '\\');
  if (backslash) name = backslash + 1;
  return name;
}

int CutFileName(char *path) {
  if (!path) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char *name = FileNamePart(path);
  if (name == path) path[0] = '\0';
  else name[-1] = '\0';
  return 1;
}

void AppendPathComponent(char *path, const char *name, uint32_t size) {
  if (!path || !name || size == 0) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return;
  }
  // Terminated inside the buffer before its length is taken, so that an unterminated path is
  // never read past its end.
  path[size - 1] = '\0';
  uint32_t length = KStrLength(path);
  while (length > 0 && path[length - 1] == '\\') path[--length] = '\0';
  KStrAppendBounded(path, "\\", size);
  while (*name == '\\') ++name;
  KStrAppendBounded(path, name, size);
}
