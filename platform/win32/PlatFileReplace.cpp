// Replacement writes: a temporary file created beside the target with CREATE_NEW (so it is always
// new and never anyone else's), written, closed, then moved over the target with
// MOVEFILE_REPLACE_EXISTING, which puts it in the target's place in one step. The target's
// directory stays open from the lookup to the move (PlatBeneathInternal.h), so the move lands
// where the lookup looked.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatFileReplace.h"
#include "platform/win32/PlatBeneathInternal.h"

#include "platform/win32/PlatWindows.h"

struct PLATREPLACEMENT {
  BENEATHTARGET where;                   // holds the target's directory open
  HANDLE file;                           // the temporary file
  HANDLE held;                           // the old file, unshared (PLAT_REPLACE_EXCLUSIVE), or null
  char target[PLAT_BENEATH_PATH_SIZE];   // the path the new file goes to
  char temporary[PLAT_BENEATH_PATH_SIZE];
};

namespace {

// Temporary names are tried until one is free; the counter keeps two replacements of one
// process apart, the process id two processes.
constexpr int kNameTries = 100;
std::atomic<unsigned> s_counter{0};

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

void Release(PLATREPLACEMENT *replacement) {
  if (replacement->held) CloseHandle(replacement->held);
  PlatBeneathRelease(&replacement->where);
  free(replacement);
}

// A null base: the directory part of the full path name, taken as it is (the current drive's
// root for "\name", the current directory for a bare name), and the last component beneath it.
bool Split(const char *name, char *directory, uint32_t size, const char **last) {
  const char *split = name + strlen(name);
  while (split > name && !IsSeparator(split[-1])) --split;
  *last = split;
  size_t length = (size_t)(split - name);
  if (length == 0) {
    strcpy(directory, ".");
    return true;
  }
  // "\name" keeps its separator: it is the root; "C:\dir\name" and "dir\name" lose theirs.
  while (length > 1 && IsSeparator(name[length - 1])) --length;
  if (length + 1 > size) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  memcpy(directory, name, length);
  directory[length] = '\0';
  return true;
}

// The file the new content goes to when the last component is a link that is to be followed:
// the link's final target, which must itself lie beneath the base and be a writable file.
bool FollowLink(PLATREPLACEMENT *replacement) {
  HANDLE handle = CreateFileA(replacement->where.path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A link whose target is missing or loops cannot be shown to stay beneath the base.
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(handle, &info) &&
            PlatBeneathFinalPath(handle, replacement->target, sizeof replacement->target);
  CloseHandle(handle);
  if (!ok || !PlatBeneathIsInside(replacement->where.base, replacement->target) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// Checks the target the lookup found and takes it unshared when asked; false with the last error.
bool AcceptTarget(uint32_t flags, PLATREPLACEMENT *replacement) {
  const uint32_t attributes = replacement->where.attributes;
  strcpy(replacement->target, replacement->where.path);  // both PLAT_BENEATH_PATH_SIZE
  if (attributes == PLAT_ATTR_INVALID) return true;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || replacement->where.hiddenLink) {
    // Not followed: the link itself is replaced.
    if (!(flags & PLAT_REPLACE_FOLLOW_LINK)) return true;
    if (!FollowLink(replacement)) return false;
  } else if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (!(flags & PLAT_REPLACE_EXCLUSIVE)) return true;
  // An open that shares nothing fails while anyone else has the file open, for any access.
  HANDLE held = CreateFileA(replacement->target, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return false;
  replacement->held = held;
  return true;
}

bool CreateTemporary(PLATREPLACEMENT *replacement) {
  // The temporary file sits in the directory of the file it replaces, so the move stays on one
  // volume and is a rename.
  size_t directory = strlen(replacement->target);
  while (directory > 0 && !IsSeparator(replacement->target[directory - 1])) --directory;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    int length = snprintf(replacement->temporary, sizeof replacement->temporary,
                          "%.*s.kiln-%lu-%u.tmp", (int)directory, replacement->target,
                          (unsigned long)GetCurrentProcessId(),
                          s_counter.fetch_add(1, std::memory_order_relaxed));
    if (length < 0 || (size_t)length >= sizeof replacement->temporary) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    HANDLE file = CreateFileA(replacement->temporary, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      replacement->file = file;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

}  // namespace

PLATREPLACEMENT *PlatFileReplaceBegin(const char *base, const char *name, uint32_t flags) {
  if (!name || !name[0] || (base && !base[0])) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  char directory[PLAT_BENEATH_PATH_SIZE];
  const char *last = name;
  if (!base) {
    if (!Split(name, directory, sizeof directory, &last)) return nullptr;
    base = directory;
    if (!last[0]) {
      // A directory, not a file; told apart from a missing one.
      DWORD attributes = GetFileAttributesA(directory);
      SetLastError(attributes == INVALID_FILE_ATTRIBUTES ? ERROR_PATH_NOT_FOUND
                                                         : ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  PLATREPLACEMENT *replacement = static_cast<PLATREPLACEMENT *>(calloc(1, sizeof *replacement));
  if (!replacement) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  replacement->file = INVALID_HANDLE_VALUE;
  if (!PlatBeneathLocate(base, last, &replacement->where) || !AcceptTarget(flags, replacement) ||
      !CreateTemporary(replacement)) {
    DWORD code = GetLastError();
    Release(replacement);
    SetLastError(code);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return replacement;
}

PLATFILE PlatFileReplaceFile(const PLATREPLACEMENT *replacement) {
  return replacement ? reinterpret_cast<PLATFILE>(replacement->file) : PLAT_INVALID_FILE;
}

int PlatFileReplaceCommit(PLATREPLACEMENT *replacement) {
  if (!replacement) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD code = ERROR_SUCCESS;
  // A close can report a write the disk could not take after all: the file is not complete.
  if (!CloseHandle(replacement->file)) code = GetLastError();
  replacement->file = INVALID_HANDLE_VALUE;
  // The move needs the old file to itself: the unshared hold ends just before it, and another
  // program that opens the file in between makes the move fail rather than change under it.
  if (replacement->held) {
    CloseHandle(replacement->held);
    replacement->held = nullptr;
  }
  if (code == ERROR_SUCCESS &&
      !MoveFileExA(replacement->temporary, replacement->target, MOVEFILE_REPLACE_EXISTING)) {
    code = GetLastError();
  }
  if (code != ERROR_SUCCESS) DeleteFileA(replacement->temporary);
  Release(replacement);
  SetLastError(code);
  return code == ERROR_SUCCESS;
}

void PlatFileReplaceAbort(PLATREPLACEMENT *replacement) {
  if (!replacement) return;
  DWORD code = GetLastError();
  if (replacement->file != INVALID_HANDLE_VALUE) CloseHandle(replacement->file);
  DeleteFileA(replacement->temporary);
  Release(replacement);
  SetLastError(code);
}
