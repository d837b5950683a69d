// Replacement writes: a temporary file created with a new name in the target's directory (so it
// is always new and never anyone else's), written, then renamed over the target, which puts it
// in the target's place in one step. The target's directory stays open from the lookup to the
// rename (PlatBeneathInternal.h), and the temporary file is created, renamed and, when given up,
// deleted relative to that handle, so every act lands where the lookup looked and no path of
// the target's length is ever looked up again: a target of the system's full 259 characters is
// written like any other.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatFileReplace.h"
#include "platform/PlatFileReplaceInternal.h"
#include "platform/win32/PlatBeneathInternal.h"
#include "platform/win32/PlatNtInternal.h"
#include "platform/win32/PlatReplaceTargetInternal.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

struct PLATREPLACEMENT {
  BENEATHTARGET where;    // the name's directory, held open
  BENEATHTARGET through;  // for a link written through, its target's directory (else unheld)
  HANDLE file;            // the temporary file
  HANDLE held;            // the old file, unshared (PLAT_REPLACE_EXCLUSIVE), or null
};

namespace {

// Temporary names are tried until one is free: "~kst", the process id and a counter, in hex,
// short enough to fit wherever the target does, and recognisable as ours when a run that was
// killed left one behind. The counter keeps two replacements of one process apart, the process
// id two processes.
constexpr int kNameTries = 100;
std::atomic<unsigned> s_counter{0};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Where the new file goes: the link's target's place when one is written through.
BENEATHTARGET *Destination(PLATREPLACEMENT *replacement) {
  return replacement->through.directory ? &replacement->through : &replacement->where;
}

void Release(PLATREPLACEMENT *replacement) {
  if (replacement->file != INVALID_HANDLE_VALUE) CloseHandle(replacement->file);
  if (replacement->held) CloseHandle(replacement->held);
  PlatBeneathRelease(&replacement->through);
  PlatBeneathRelease(&replacement->where);
  free(replacement);
}

// The place the new content goes to when the last component is a link that is to be followed:
// the link's final target, which must itself lie beneath the base and be a writable file. Its
// directory is located and held like the name's own.
bool FollowLink(BENEATHTARGET *where, BENEATHTARGET *through) {
  void *handle = nullptr;
  // A link whose target is missing or loops cannot be shown to stay beneath the base.
  if (!PlatNtOpenIn(where->directory, where->last, 0, kShareAll, PLAT_NT_OPEN_EXISTING, 0,
                    &handle)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  char final[PLAT_BENEATH_PATH_SIZE];
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(static_cast<HANDLE>(handle), &info) &&
            PlatBeneathFinalPath(handle, final, sizeof final);
  CloseHandle(static_cast<HANDLE>(handle));
  if (!ok || !PlatBeneathIsInside(where->base, final) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const char *below = final + strlen(where->base);
  while (IsSeparator(*below)) ++below;
  if (!PlatBeneathLocate(where->base, below, through)) {
    DWORD code = GetLastError();
    SetLastError(code == ERROR_NOT_ENOUGH_MEMORY ? code : ERROR_ACCESS_DENIED);
    return false;
  }
  // A final path is one without links; anything else there now was put there since.
  if (through->attributes == PLAT_ATTR_INVALID || through->hiddenLink ||
      (through->attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                              FILE_ATTRIBUTE_READONLY))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// Checks the target located in where and takes it unshared when asked; false with the last
// error (PlatReplaceTargetInternal.h).
bool CheckTarget(BENEATHTARGET *where, BENEATHTARGET *through, uint32_t flags, HANDLE *held) {
  *held = nullptr;
  const uint32_t attributes = where->attributes;
  if (attributes == PLAT_ATTR_INVALID) return true;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || where->hiddenLink) {
    // Not followed: the link itself is replaced.
    if (!(flags & PLAT_REPLACE_FOLLOW_LINK)) return true;
    if (!FollowLink(where, through)) return false;
  } else if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (!(flags & PLAT_REPLACE_EXCLUSIVE)) return true;
  // An open that shares nothing fails while anyone else has the file open, for any access.
  BENEATHTARGET *destination = through->directory ? through : where;
  void *file = nullptr;
  if (!PlatNtOpenIn(destination->directory, destination->last, GENERIC_READ, 0,
                    PLAT_NT_OPEN_EXISTING, 0, &file)) {
    return false;
  }
  *held = static_cast<HANDLE>(file);
  return true;
}

bool AcceptTarget(uint32_t flags, PLATREPLACEMENT *replacement) {
  return CheckTarget(&replacement->where, &replacement->through, flags, &replacement->held);
}

bool CreateTemporary(PLATREPLACEMENT *replacement) {
  // The temporary file sits in the directory of the file it replaces, so the rename stays on
  // one volume and in one directory.
  BENEATHTARGET *destination = Destination(replacement);
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    char name[32];
    snprintf(name, sizeof name, "~kst%lx-%x", (unsigned long)GetCurrentProcessId(),
             s_counter.fetch_add(1, std::memory_order_relaxed));
    wchar_t wide[sizeof name];
    if (!PlatWideFromUtf8(name, wide, sizeof name)) return false;
    void *file = nullptr;
    if (PlatNtOpenIn(destination->directory, wide, GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                     PLAT_NT_CREATE_NEW, PLAT_NT_LINK_ITSELF | PLAT_NT_FILE_ONLY, &file)) {
      replacement->file = static_cast<HANDLE>(file);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

// Removes the temporary file: marked while it is still open, it goes when the handle closes.
void DropTemporary(PLATREPLACEMENT *replacement) {
  if (replacement->file == INVALID_HANDLE_VALUE) return;
  PlatNtMarkDeleted(replacement->file);
  CloseHandle(replacement->file);
  replacement->file = INVALID_HANDLE_VALUE;
}

}  // namespace

int PlatReplaceTargetAccept(BENEATHTARGET *where, BENEATHTARGET *through, uint32_t flags,
                            void **held) {
  HANDLE file = nullptr;
  const bool accepted = CheckTarget(where, through, flags, &file);
  *held = file;
  return accepted ? 1 : 0;
}

PLATREPLACEMENT *PlatFileReplaceBegin(const char *base, const char *name, uint32_t flags) {
  if (!PlatFileReplaceCheckArguments(base, name)) return nullptr;
  // A null base: the directory part of the full path name, taken as it is (the current drive's
  // root for "\name"), and the last component beneath it.
  char directory[PLAT_BENEATH_PATH_SIZE];
  const char *last = name;
  if (!base) {
    if (!PlatFileReplaceSplitName(name, directory, sizeof directory, &last)) return nullptr;
    base = directory;
    if (!last[0]) {
      // A directory, not a file; told apart from a missing one.
      WIDEPATH wide;
      DWORD attributes = PlatWidePathFromUtf8(directory, &wide) ? GetFileAttributesW(wide.text)
                                                                : INVALID_FILE_ATTRIBUTES;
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
  // The rename needs the old file to itself: the unshared hold ends just before it, and another
  // program that opens the file in between makes the rename fail rather than change under it.
  if (replacement->held) {
    CloseHandle(replacement->held);
    replacement->held = nullptr;
  }
  // The file is renamed while still open, as a rename by handle needs: the system reports a
  // write the disk cannot take from the write itself, not from the close after it.
  BENEATHTARGET *destination = Destination(replacement);
  DWORD code = ERROR_SUCCESS;
  if (!PlatNtRenameInto(replacement->file, destination->directory, destination->last, 1)) {
    code = GetLastError();
    DropTemporary(replacement);
  }
  Release(replacement);
  SetLastError(code);
  return code == ERROR_SUCCESS;
}

void PlatFileReplaceAbort(PLATREPLACEMENT *replacement) {
  if (!replacement) return;
  DWORD code = GetLastError();
  DropTemporary(replacement);
  Release(replacement);
  SetLastError(code);
}
