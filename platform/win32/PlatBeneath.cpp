// Deleting and resolving names, and creating and removing directories, beneath a directory. The
// file system follows every link and takes ".." out by itself; the final paths of what it
// reached tell whether the name stayed beneath the base (PlatBeneathInternal.h). A link that
// leads out and back in is accepted, since what counts is where the name ends up.
#include <string.h>

#include "platform/PlatBeneath.h"
#include "platform/PlatBeneathDirectoryInternal.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/win32/PlatBeneathInternal.h"
#include "platform/win32/PlatNtInternal.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// The digits that follow "com" and "lpt" in a device's name: 1 to 9, and the superscript
// one, two and three (in UTF-8), which the system reserves as well.
bool IsDeviceDigit(const char *digit, size_t length) {
  if (length == 1) return digit[0] >= '1' && digit[0] <= '9';
  return length == 2 && (unsigned char)digit[0] == 0xC2 &&
         ((unsigned char)digit[1] == 0xB9 || (unsigned char)digit[1] == 0xB2 ||
          (unsigned char)digit[1] == 0xB3);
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
  return length >= 4 && (memcmp(stem, "com", 3) == 0 || memcmp(stem, "lpt", 3) == 0) &&
         IsDeviceDigit(stem + 3, length - 3);
}

// Opens path for asking about it, not for its content, following links; a directory opens too.
// Without delete sharing, no program of the system renames or removes it while it is open.
HANDLE OpenToAsk(const char *path) {
  WIDEPATH wide;
  if (!PlatWidePathFromUtf8(path, &wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.text, FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

// Why the last component cannot name a file of its own: ERROR_ACCESS_DENIED for what the file
// system would take as something else (the directory itself, its parent, a stream or a
// drive, a device), ERROR_INVALID_NAME for a trailing dot or blank, which the system drops so
// that the name would mean another file than on Linux; ERROR_SUCCESS for a good one.
uint32_t LastComponentFault(const char *name, const char *last) {
  if (!last[0] || strcmp(last, ".") == 0 || strcmp(last, "..") == 0 || IsDeviceName(last) ||
      strchr(name, ':')) {
    return ERROR_ACCESS_DENIED;
  }
  const char end = last[strlen(last) - 1];
  return end == '.' || end == ' ' ? ERROR_INVALID_NAME : ERROR_SUCCESS;
}

// Whether held, whose final path is final, is the directory reached from the open base (whose
// final path is baseFinal) through the real directories that final names, one at a time: each
// must be listed as a directory and no link, and the directory opened by that name must be the
// listed one. Wine makes a handle's final path from a second look-up of its name after the open
// itself, so a rename from outside Windows between the two gives a final path of another
// directory than the one opened; the file ids do not lie.
bool IsReachedFromBase(HANDLE base, const char *baseFinal, const char *final, HANDLE held) {
  size_t skip = strlen(baseFinal);
  while (skip > 0 && IsSeparator(baseFinal[skip - 1])) --skip;
  const char *rest = final + skip;
  HANDLE current = base;
  bool reached = true;
  while (reached) {
    while (IsSeparator(*rest)) ++rest;
    if (!*rest) break;
    const char *end = rest;
    while (*end && !IsSeparator(*end)) ++end;
    char component[PLAT_BENEATH_PATH_SIZE];
    memcpy(component, rest, (size_t)(end - rest));
    component[end - rest] = '\0';
    rest = end;
    wchar_t name[PLAT_BENEATH_NAME_UNITS];
    uint32_t attributes = 0;
    uint64_t listed = 0, volume = 0, id = 0;
    void *next = nullptr;
    reached = PlatWideFromUtf8(component, name, PLAT_BENEATH_NAME_UNITS) &&
              PlatNtEntryIn(current, name, &attributes, &listed) &&
              (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
              !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
              PlatNtOpenIn(current, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, PLAT_NT_OPEN_EXISTING, 0, &next);
    // A file system without file ids in its listing (FAT gives 0) leaves the final path's word.
    reached = reached && PlatNtIdentity(next, &volume, &id) && (listed == 0 || id == listed);
    if (current != base) CloseHandle(current);
    current = next ? static_cast<HANDLE>(next) : nullptr;
  }
  uint64_t volume = 0, id = 0, heldVolume = 0, heldId = 0;
  reached = reached && current && PlatNtIdentity(current, &volume, &id) &&
            PlatNtIdentity(held, &heldVolume, &heldId) && volume == heldVolume && id == heldId;
  if (current && current != base) CloseHandle(current);
  return reached;
}

}  // namespace

int PlatBeneathFinalPath(void *handle, char *path, uint32_t size) {
  WIDEPATH final;
  DWORD length = GetFinalPathNameByHandleW(static_cast<HANDLE>(handle), final.text,
                                           PLAT_WIDE_PATH_UNITS,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 && GetLastError() == ERROR_MORE_DATA) {
    // Wine's final path stops at the ordinary length; the object's own name goes on.
    if (!PlatNtObjectPath(handle, final.text, PLAT_WIDE_PATH_UNITS)) return 0;
  } else if (length == 0) {
    return 0;
  } else if (length >= PLAT_WIDE_PATH_UNITS) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // "\\?\C:\dir" is "C:\dir"; "\\?\UNC\server\share" is "\\server\share".
  PlatWidePathStripLongForm(final.text);
  if (!PlatUtf8FromWide(final.text, -1, path, size)) {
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

bool PlatBeneathIsOwnEntry(const BENEATHTARGET *target, void *handle) {
  char at[PLAT_BENEATH_PATH_SIZE];
  if (!PlatBeneathFinalPath(handle, at, sizeof at)) return false;
  const char *name = target->path + target->lastStart;
  size_t directoryLength = strlen(target->final);
  while (directoryLength > 0 && IsSeparator(target->final[directoryLength - 1])) {
    --directoryLength;
  }
  bool same = strlen(at) == directoryLength + 1 + strlen(name) && IsSeparator(at[directoryLength]);
  for (size_t i = 0; same && i < directoryLength; ++i) {
    same = Lower(at[i]) == Lower(target->final[i]);
  }
  for (size_t i = 0; same && name[i]; ++i) {
    same = Lower(at[directoryLength + 1 + i]) == Lower(name[i]);
  }
  return same;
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
  // read a colon as a stream of the file or a drive, and drop a trailing dot or blank.
  const char *last = name + strlen(name);
  while (last > name && !IsSeparator(last[-1])) --last;
  const uint32_t fault = LastComponentFault(name, last);
  if (fault != ERROR_SUCCESS) {
    // The base itself is looked at first, so that a missing one is told as such.
    HANDLE probe = OpenDirectory(base);
    if (probe == INVALID_HANDLE_VALUE) return Fail(target, GetLastError());
    CloseHandle(probe);
    return Fail(target, fault);
  }
  if (!PlatWideFromUtf8(last, target->last, PLAT_BENEATH_NAME_UNITS)) {
    return Fail(target, GetLastError());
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

  HANDLE baseHandle = OpenDirectory(base);
  if (baseHandle == INVALID_HANDLE_VALUE) return Fail(target, GetLastError());
  if (!PlatBeneathFinalPath(baseHandle, target->base, sizeof target->base)) {
    DWORD code = GetLastError();
    CloseHandle(baseHandle);
    return Fail(target, code);
  }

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
  HANDLE handle = OpenDirectory(directory);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    CloseHandle(baseHandle);
    return Fail(target, code);
  }
  target->directory = handle;
  if (!PlatBeneathFinalPath(handle, target->final, sizeof target->final)) {
    DWORD code = GetLastError();
    CloseHandle(baseHandle);
    return Fail(target, code);
  }
  const bool inside = PlatBeneathIsInside(target->base, target->final) &&
                      IsReachedFromBase(baseHandle, target->base, target->final, handle);
  CloseHandle(baseHandle);
  // Outside, or moved while it was looked at: either way not shown to be inside.
  if (!inside) return Fail(target, ERROR_ACCESS_DENIED);

  // From here on the last component is reached through the held directory only.
  target->attributes = PlatNtAttributesIn(handle, target->last);
  target->hiddenLink = 0;
  // A link that the file system does not flag as one (Wine shows a link to a file as the file
  // itself) is told by where it leads: a plain file's final path is its directory's final path
  // and its own name.
  if (target->attributes != PLAT_ATTR_INVALID &&
      !(target->attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    void *reached = nullptr;
    if (PlatNtOpenIn(handle, target->last, 0, FILE_SHARE_READ | FILE_SHARE_WRITE |
                     FILE_SHARE_DELETE, PLAT_NT_OPEN_EXISTING, 0, &reached)) {
      char at[PLAT_BENEATH_PATH_SIZE];
      if (!PlatBeneathFinalPath(reached, at, sizeof at)) {
        DWORD why = GetLastError();
        CloseHandle(static_cast<HANDLE>(reached));
        return Fail(target, why);
      }
      target->hiddenLink = PlatBeneathIsOwnEntry(target, reached) ? 0 : 1;
      CloseHandle(static_cast<HANDLE>(reached));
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
  void *file = nullptr;
  if (attributes == PLAT_ATTR_INVALID) {
    SetLastError(ERROR_FILE_NOT_FOUND);
  } else if (target.hiddenLink ||
             (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    // Only files are deleted: a directory, a link to one (which Wine would follow and remove
    // the directory it leads to) and a link the system shows as its target (which the system
    // offers no way to remove without its target) are refused, as a read-only file is.
    SetLastError(ERROR_ACCESS_DENIED);
  } else if (PlatNtOpenIn(target.directory, target.last, DELETE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          PLAT_NT_OPEN_EXISTING, PLAT_NT_LINK_ITSELF | PLAT_NT_FILE_ONLY,
                          &file)) {
    // What was opened is asked again: the name may have been swapped since it was looked at.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(static_cast<HANDLE>(file), &info)) {
      // the last error stands
    } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) ||
               (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                !PlatBeneathIsOwnEntry(&target, file))) {
      SetLastError(ERROR_ACCESS_DENIED);
    } else {
      result = PlatNtMarkDeleted(file);
    }
  } else if (GetLastError() == ERROR_PATH_NOT_FOUND) {
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  DWORD code = GetLastError();
  if (file) CloseHandle(static_cast<HANDLE>(file));
  PlatBeneathRelease(&target);
  SetLastError(result ? ERROR_SUCCESS : code);
  return result;
}

namespace {

// The existing file name resolved beneath base into resolved; false with the last error, and
// ERROR_FILE_NOT_FOUND when the name does not exist.
bool ResolveExisting(const char *base, const char *name, char *resolved, uint32_t size) {
  BENEATHTARGET target;
  if (!PlatBeneathLocate(base, name, &target)) return false;
  if (target.attributes == PLAT_ATTR_INVALID) return Fail(&target, ERROR_FILE_NOT_FOUND);
  void *handle = nullptr;
  if (!PlatNtOpenIn(target.directory, target.last, 0,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    PLAT_NT_OPEN_EXISTING, 0, &handle)) {
    DWORD code = GetLastError();
    // The last component exists, so a failure to reach it is a link that leads nowhere.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) code = ERROR_ACCESS_DENIED;
    else code = ERROR_FILE_NOT_FOUND;
    return Fail(&target, code);
  }
  char final[PLAT_BENEATH_PATH_SIZE];
  int found = PlatBeneathFinalPath(handle, final, sizeof final);
  DWORD code = GetLastError();
  CloseHandle(static_cast<HANDLE>(handle));
  if (!found) return Fail(&target, code);
  if (!PlatBeneathIsInside(target.base, final)) return Fail(&target, ERROR_ACCESS_DENIED);
  size_t length = strlen(final);
  if (length + 1 > size) return Fail(&target, ERROR_FILENAME_EXCED_RANGE);
  memcpy(resolved, final, length + 1);
  PlatBeneathRelease(&target);
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Whether the last component of name has an extension: a dot anywhere in it.
bool HasExtension(const char *name) {
  const char *last = name + strlen(name);
  while (last > name && !IsSeparator(last[-1])) --last;
  return strchr(last, '.') != nullptr;
}

}  // namespace

int PlatPathResolveBeneath(const char *base, const char *name, char *resolved, uint32_t size) {
  if (resolved && size) resolved[0] = '\0';
  if (!resolved || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (ResolveExisting(base, name, resolved, size)) return 1;
  // A program named without an extension is the ".exe" of that name when no file has the name
  // itself, as the system finds a program given on a command line alone.
  if (GetLastError() != ERROR_FILE_NOT_FOUND || HasExtension(name)) return 0;
  char program[PLAT_BENEATH_PATH_SIZE];
  const size_t length = strlen(name);
  if (length + sizeof ".exe" > sizeof program) return 0;
  memcpy(program, name, length);
  memcpy(program + length, ".exe", sizeof ".exe");
  // A refused one is refused for its own reason (a link that leads out, say).
  return ResolveExisting(base, program, resolved, size) ? 1 : 0;
}

void PlatBeneathSetKernelLookup(int enabled) {
  (void)enabled;  // one way of lookup here: the file system's own
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether the located target's last component is a link, flagged as one or shown as its target.
bool IsLink(const BENEATHTARGET &target) {
  return (target.attributes & FILE_ATTRIBUTE_REPARSE_POINT) || target.hiddenLink;
}

// Whether the link in the located target's last place leads to a directory beneath the base;
// false with the last error: ERROR_ACCESS_DENIED for one that leads out, ERROR_ALREADY_EXISTS
// for one that leads to a file or nowhere (its name is taken, and by no directory).
bool LinkReachesDirectory(const BENEATHTARGET &target) {
  void *reached = nullptr;
  if (!PlatNtOpenIn(target.directory, target.last, 0, kShareAll, PLAT_NT_OPEN_EXISTING, 0,
                    &reached)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  char final[PLAT_BENEATH_PATH_SIZE];
  BY_HANDLE_FILE_INFORMATION info;
  const bool asked = GetFileInformationByHandle(static_cast<HANDLE>(reached), &info) &&
                     PlatBeneathFinalPath(reached, final, sizeof final);
  DWORD code = GetLastError();
  CloseHandle(static_cast<HANDLE>(reached));
  if (!asked) {
    SetLastError(code);
    return false;
  }
  if (!PlatBeneathIsInside(target.base, final)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  return true;
}

// One step of a creation: the directory step beneath base (its directories on the way there
// already) made when missing, relative to the held directory. False with the last error.
bool CreateStep(const char *base, const char *step) {
  BENEATHTARGET target;
  if (!PlatBeneathLocate(base, step, &target)) return false;
  bool made = true;
  if (target.attributes == PLAT_ATTR_INVALID) {
    void *directory = nullptr;
    if (PlatNtOpenIn(target.directory, target.last, FILE_LIST_DIRECTORY, kShareAll,
                     PLAT_NT_CREATE_NEW, PLAT_NT_DIRECTORY_ONLY, &directory)) {
      CloseHandle(static_cast<HANDLE>(directory));
    } else if (GetLastError() == ERROR_FILE_EXISTS) {
      // Made by someone else since the look, or a link that leads nowhere (Wine shows none).
      const uint32_t now = PlatNtAttributesIn(target.directory, target.last);
      made = now != PLAT_ATTR_INVALID && (now & FILE_ATTRIBUTE_DIRECTORY) &&
             !(now & FILE_ATTRIBUTE_REPARSE_POINT);
      if (!made) SetLastError(ERROR_ALREADY_EXISTS);
    } else {
      made = false;
    }
  } else if (IsLink(target)) {
    made = LinkReachesDirectory(target);
  } else if (!(target.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    made = false;
    SetLastError(ERROR_ALREADY_EXISTS);
  }
  DWORD code = GetLastError();
  PlatBeneathRelease(&target);
  SetLastError(made ? ERROR_SUCCESS : code);
  return made;
}

}  // namespace

int PlatDirectoryCreateBeneath(const char *base, const char *name) {
  char path[PLAT_BENEATH_PATH_SIZE];
  if (!base || !base[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!PlatBeneathDirectoryName(name, path, sizeof path)) return 0;
  // Each step is located from the base again: the directory that holds it is checked to lie
  // beneath the base, which catches a link on the way that leads out.
  bool made = true;
  char step[PLAT_BENEATH_PATH_SIZE];
  for (uint32_t end = 0; made && (end = PlatBeneathNextStep(path, end)) != 0;) {
    memcpy(step, path, end);
    step[end] = '\0';
    made = CreateStep(base, step);
  }
  return made ? 1 : 0;
}

int PlatDirectoryRemoveBeneath(const char *base, const char *name) {
  char path[PLAT_BENEATH_PATH_SIZE];
  if (!base || !base[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!PlatBeneathDirectoryName(name, path, sizeof path)) return 0;
  BENEATHTARGET target;
  if (!PlatBeneathLocate(base, path, &target)) return 0;
  int result = 0;
  void *directory = nullptr;
  if (target.attributes == PLAT_ATTR_INVALID) {
    SetLastError(ERROR_FILE_NOT_FOUND);
  } else if (IsLink(target) || !(target.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A file, or a link whatever it leads to: no directory of its own to remove. The system
    // would remove a link to a directory itself, and Wine the directory it leads to.
    SetLastError(ERROR_DIRECTORY);
  } else if (PlatNtOpenIn(target.directory, target.last, DELETE, kShareAll,
                          PLAT_NT_OPEN_EXISTING, PLAT_NT_LINK_ITSELF | PLAT_NT_DIRECTORY_ONLY,
                          &directory)) {
    // What was opened is asked again: the name may have been swapped since it was looked at.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(static_cast<HANDLE>(directory), &info)) {
      // the last error stands
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
               !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
               !PlatBeneathIsOwnEntry(&target, directory)) {
      SetLastError(ERROR_DIRECTORY);
    } else {
      // The system refuses to mark a directory that holds anything (ERROR_DIR_NOT_EMPTY).
      result = PlatNtMarkDeleted(directory);
    }
  } else if (GetLastError() == ERROR_PATH_NOT_FOUND) {
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  DWORD code = GetLastError();
  if (directory) CloseHandle(static_cast<HANDLE>(directory));
  PlatBeneathRelease(&target);
  SetLastError(result ? ERROR_SUCCESS : code);
  return result;
}
