// Deleting and resolving names beneath a directory. The file system follows every link and
// takes ".." out by itself; the final paths of what it reached tell whether the name stayed
// beneath the base (PlatBeneathInternal.h). A link that leads out and back in is accepted,
// since what counts is where the name ends up.
#include <string.h>

#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/win32/PlatBeneathInternal.h"

#include "platform/win32/PlatWindows.h"

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// Reserved names that open a device in any directory, with or without an extension.
bool IsDeviceName(const char *name) {
  static const char *const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  size_t length = 0;
  while (name[length] && name[length] != '.') ++length;
  while (length > 0 && name[length - 1] == ' ') --length;
  char stem[8];
  if (length == 0 || length >= sizeof stem) return false;
  for (size_t i = 0; i < length; ++i) stem[i] = Lower(name[i]);
  stem[length] = '\0';
  for (const char *device : kDevices) {
    if (strcmp(stem, device) == 0) return true;
  }
  return length == 4 && (memcmp(stem, "com", 3) == 0 || memcmp(stem, "lpt", 3) == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Opens path for asking about it, not for its content, following links; a directory opens too.
// Without delete sharing, no one renames or removes it while it is open.
HANDLE OpenToAsk(const char *path) {
  return CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Opens the directory at path and checks that it is one; INVALID_HANDLE_VALUE with
// ERROR_PATH_NOT_FOUND when it is missing or no directory.
HANDLE OpenDirectory(const char *path) {
  HANDLE handle = OpenToAsk(path);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A link that leads nowhere or in a circle is a way the name cannot take.
    if (code == ERROR_CANT_RESOLVE_FILENAME) code = ERROR_ACCESS_DENIED;
    else if (code == ERROR_FILE_NOT_FOUND || code == ERROR_DIRECTORY) code = ERROR_PATH_NOT_FOUND;
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(handle);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

bool Append(char *out, uint32_t size, uint32_t *used, const char *text, size_t length) {
  if (*used + length + 1 > size) return false;
  memcpy(out + *used, text, length);
  *used += (uint32_t)length;
  out[*used] = '\0';
  return true;
}

int Fail(BENEATHTARGET *target, uint32_t code) {
  PlatBeneathRelease(target);
  SetLastError(code);
  return 0;
}

}  // namespace

int PlatBeneathFinalPath(void *handle, char *path, uint32_t size) {
  char final[PLAT_BENEATH_PATH_SIZE];
  DWORD length = GetFinalPathNameByHandleA(static_cast<HANDLE>(handle), final, sizeof final,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0) return 0;
  if (length >= sizeof final) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // "\\?\C:\dir" is "C:\dir"; "\\?\UNC\server\share" is "\\server\share".
  const char *from = final;
  char prefix[2] = {'\0', '\0'};
  if (strncmp(final, "\\\\?\\UNC\\", 8) == 0) {
    from = final + 7;
    prefix[0] = '\\';
  } else if (strncmp(final, "\\\\?\\", 4) == 0) {
    from = final + 4;
  }
  uint32_t used = 0;
  path[0] = '\0';
  if (!Append(path, size, &used, prefix, strlen(prefix)) ||
      !Append(path, size, &used, from, strlen(from))) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  return 1;
}

bool PlatBeneathIsInside(const char *base, const char *path) {
  size_t length = strlen(base);
  // A root's final path ends in its separator ("C:\"); any other base gets one to compare.
  while (length > 0 && IsSeparator(base[length - 1])) --length;
  for (size_t i = 0; i < length; ++i) {
    if (Lower(base[i]) != Lower(path[i])) return false;
  }
  return path[length] == '\0' || IsSeparator(path[length]);
}

void PlatBeneathRelease(BENEATHTARGET *target) {
  if (target->directory) CloseHandle(static_cast<HANDLE>(target->directory));
  target->directory = nullptr;
}

int PlatBeneathLocate(const char *base, const char *name, BENEATHTARGET *target) {
  target->directory = nullptr;
  target->attributes = PLAT_ATTR_INVALID;
  target->hiddenLink = 0;
  if (!base || !base[0] || !name || !name[0]) return Fail(target, ERROR_INVALID_PARAMETER);
  while (IsSeparator(*name)) ++name;

  // The last component is checked on its text: the file system would take "." and ".." out,
  // and read a colon as a stream of the file or a drive.
  const char *last = name + strlen(name);
  while (last > name && !IsSeparator(last[-1])) --last;
  if (!last[0] || strcmp(last, ".") == 0 || strcmp(last, "..") == 0 || IsDeviceName(last) ||
      strchr(name, ':')) {
    // The base itself is looked at first, so that a missing one is told as such.
    HANDLE probe = OpenDirectory(base);
    if (probe == INVALID_HANDLE_VALUE) return Fail(target, GetLastError());
    CloseHandle(probe);
    return Fail(target, ERROR_ACCESS_DENIED);
  }

  uint32_t used = 0;
  size_t baseLength = strlen(base);
  while (baseLength > 0 && IsSeparator(base[baseLength - 1])) --baseLength;
  target->path[0] = '\0';
  if (!Append(target->path, sizeof target->path, &used, base, baseLength) ||
      !Append(target->path, sizeof target->path, &used, "\\", 1)) {
    return Fail(target, ERROR_FILENAME_EXCED_RANGE);
  }
  const uint32_t nameStart = used;
  if (!Append(target->path, sizeof target->path, &used, name, strlen(name))) {
    return Fail(target, ERROR_FILENAME_EXCED_RANGE);
  }
  target->lastStart = nameStart + (uint32_t)(last - name);

  HANDLE handle = OpenDirectory(base);
  if (handle == INVALID_HANDLE_VALUE) return Fail(target, GetLastError());
  int haveBase = PlatBeneathFinalPath(handle, target->base, sizeof target->base);
  DWORD code = GetLastError();
  CloseHandle(handle);
  if (!haveBase) return Fail(target, code);

  // The directory that holds the last component, held open from here on. It is opened without
  // its trailing separators, which Windows refuses after the name of a file (ERROR_INVALID_NAME)
  // where a missing directory is meant; the separator after the base stays, as a root needs it.
  char directory[PLAT_BENEATH_PATH_SIZE];
  uint32_t directoryLength = target->lastStart;
  while (directoryLength > nameStart && IsSeparator(target->path[directoryLength - 1])) {
    --directoryLength;
  }
  memcpy(directory, target->path, directoryLength);
  directory[directoryLength] = '\0';
  handle = OpenDirectory(directory);
  if (handle == INVALID_HANDLE_VALUE) return Fail(target, GetLastError());
  target->directory = handle;
  char final[PLAT_BENEATH_PATH_SIZE];
  if (!PlatBeneathFinalPath(handle, final, sizeof final)) return Fail(target, GetLastError());
  if (!PlatBeneathIsInside(target->base, final)) return Fail(target, ERROR_ACCESS_DENIED);

  target->attributes = GetFileAttributesA(target->path);
  target->hiddenLink = 0;
  // A link that the file system does not flag as one (Wine shows a link to a file as the file
  // itself) is told by where it leads: a plain file's final path is its directory's final path
  // and its own name.
  if (target->attributes != PLAT_ATTR_INVALID &&
      !(target->attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    HANDLE reached = OpenToAsk(target->path);
    char at[PLAT_BENEATH_PATH_SIZE];
    if (reached != INVALID_HANDLE_VALUE) {
      int found = PlatBeneathFinalPath(reached, at, sizeof at);
      DWORD code = GetLastError();
      CloseHandle(reached);
      if (!found) return Fail(target, code);
      const char *name = target->path + target->lastStart;
      size_t directoryLength = strlen(final);
      while (directoryLength > 0 && IsSeparator(final[directoryLength - 1])) --directoryLength;
      bool same = strlen(at) == directoryLength + 1 + strlen(name) &&
                  IsSeparator(at[directoryLength]);
      for (size_t i = 0; same && i < directoryLength; ++i) same = Lower(at[i]) == Lower(final[i]);
      for (size_t i = 0; same && name[i]; ++i) {
        same = Lower(at[directoryLength + 1 + i]) == Lower(name[i]);
      }
      target->hiddenLink = same ? 0 : 1;
    }
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

int PlatFileDeleteBeneath(const char *base, const char *name) {
  BENEATHTARGET target;
  if (!PlatBeneathLocate(base, name, &target)) return 0;
  const uint32_t attributes = target.attributes;
  int result = 0;
  if (attributes == PLAT_ATTR_INVALID) {
    SetLastError(ERROR_FILE_NOT_FOUND);
  } else if (target.hiddenLink) {
    // Removing it would remove what it leads to: the system offers no way to the link itself.
    SetLastError(ERROR_ACCESS_DENIED);
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
             (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A link to a directory is removed as a directory, which takes the link and not its target.
    result = RemoveDirectoryA(target.path) ? 1 : 0;
  } else if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
  } else {
    result = DeleteFileA(target.path) ? 1 : 0;
  }
  DWORD code = GetLastError();
  PlatBeneathRelease(&target);
  SetLastError(result ? ERROR_SUCCESS : code);
  return result;
}

int PlatPathResolveBeneath(const char *base, const char *name, char *resolved, uint32_t size) {
  if (resolved && size) resolved[0] = '\0';
  if (!resolved || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BENEATHTARGET target;
  if (!PlatBeneathLocate(base, name, &target)) return 0;
  if (target.attributes == PLAT_ATTR_INVALID) return Fail(&target, ERROR_FILE_NOT_FOUND);
  HANDLE handle = OpenToAsk(target.path);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // The last component exists, so a failure to reach it is a link that leads nowhere.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) code = ERROR_ACCESS_DENIED;
    else code = ERROR_FILE_NOT_FOUND;
    return Fail(&target, code);
  }
  char final[PLAT_BENEATH_PATH_SIZE];
  int found = PlatBeneathFinalPath(handle, final, sizeof final);
  DWORD code = GetLastError();
  CloseHandle(handle);
  if (!found) return Fail(&target, code);
  if (!PlatBeneathIsInside(target.base, final)) return Fail(&target, ERROR_ACCESS_DENIED);
  size_t length = strlen(final);
  if (length + 1 > size) return Fail(&target, ERROR_FILENAME_EXCED_RANGE);
  memcpy(resolved, final, length + 1);
  PlatBeneathRelease(&target);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

void PlatBeneathSetKernelLookup(int enabled) {
  (void)enabled;  // one way of lookup here: the file system's own
}
