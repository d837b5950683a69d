// The probes over the located name (PlatFileProbe.h): each locates the name as the act would,
// applies the act's own rules to what it found, and opens what the act would change with the
// access the act needs (adding a file to the directory, deleting the file), so that the
// system's own access check and sharing rules answer, then closes it unchanged. Who holds a
// file comes from the Restart Manager (rstrtmgr.dll, loaded from the system directory when
// first asked, so that the program imports only the usual DLLs).
#include <string.h>

#include "platform/PlatError.h"
#include "platform/PlatFileProbe.h"
#include "platform/PlatFileProbeInternal.h"
#include "platform/PlatFileReplace.h"
#include "platform/PlatFileReplaceInternal.h"
#include "platform/win32/PlatBeneathInternal.h"
#include "platform/win32/PlatNtInternal.h"
#include "platform/win32/PlatReplaceTargetInternal.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

#include <restartmanager.h>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A target never located: PlatBeneathRelease does nothing with it.
void Unheld(BENEATHTARGET *target) {
  target->directory = nullptr;
}

// The located name's directory, or the place a followed link leads to.
BENEATHTARGET *Destination(BENEATHTARGET *where, BENEATHTARGET *through) {
  return through->directory ? through : where;
}

// Whether the held directory of target takes a new file from us: the directory opened for
// adding a file, which the system grants or refuses as it would the create itself.
uint32_t AddCode(const BENEATHTARGET *target) {
  WIDEPATH wide;
  if (!PlatWidePathFromUtf8(target->final, &wide)) return GetLastError();
  HANDLE directory = CreateFileW(wide.text, FILE_ADD_FILE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(directory);
  return ERROR_SUCCESS;
}

// The located name in the system's form, below the held directory's final path: for the calls
// that take a path.
bool FinalName(const BENEATHTARGET *target, char *path, size_t size) {
  const char *last = target->path + target->lastStart;
  size_t directory = strlen(target->final);
  while (directory > 0 && target->final[directory - 1] == '\\') --directory;
  const size_t length = strlen(last);
  if (directory + 1 + length + 1 > size) return false;
  memcpy(path, target->final, directory);
  path[directory] = '\\';
  memcpy(path + directory + 1, last, length + 1);
  return true;
}

}  // namespace

uint32_t PlatProbeReplace(const char *base, const char *name, uint32_t flags) {
  if (!base || !PlatFileReplaceCheckArguments(base, name)) return ERROR_INVALID_PARAMETER;
  BENEATHTARGET where, through;
  Unheld(&through);
  uint32_t code = ERROR_SUCCESS;
  void *held = nullptr;
  if (!PlatBeneathLocate(base, name, &where) ||
      !PlatReplaceTargetAccept(&where, &through, flags, &held)) {
    code = GetLastError();
  } else {
    if (held) CloseHandle(static_cast<HANDLE>(held));
    code = AddCode(Destination(&where, &through));
  }
  PlatBeneathRelease(&through);
  PlatBeneathRelease(&where);
  return code;
}

uint32_t PlatProbeCreate(const char *base, const char *name) {
  if (!base || !PlatFileReplaceCheckArguments(base, name)) return ERROR_INVALID_PARAMETER;
  BENEATHTARGET where;
  if (!PlatBeneathLocate(base, name, &where)) return GetLastError();
  const uint32_t code = AddCode(&where);
  PlatBeneathRelease(&where);
  return code;
}

uint32_t PlatProbeDelete(const char *base, const char *name) {
  BENEATHTARGET target;
  if (!PlatBeneathLocate(base, name, &target)) return GetLastError();
  // PlatFileDeleteBeneath's rules, in its order, up to the mark that would delete the file.
  const uint32_t attributes = target.attributes;
  uint32_t code = ERROR_SUCCESS;
  void *file = nullptr;
  if (attributes == PLAT_ATTR_INVALID) {
    code = ERROR_FILE_NOT_FOUND;
  } else if (target.hiddenLink ||
             (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    code = ERROR_ACCESS_DENIED;
  } else if (PlatNtOpenIn(target.directory, target.last, DELETE, kShareAll,
                          PLAT_NT_OPEN_EXISTING, PLAT_NT_LINK_ITSELF | PLAT_NT_FILE_ONLY,
                          &file)) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(static_cast<HANDLE>(file), &info)) {
      code = GetLastError();
    } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) ||
               (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                !PlatBeneathIsOwnEntry(&target, file))) {
      code = ERROR_ACCESS_DENIED;
    }
    CloseHandle(static_cast<HANDLE>(file));
  } else {
    code = GetLastError() == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : GetLastError();
  }
  PlatBeneathRelease(&target);
  return code;
}

uint32_t PlatProbeKind(const char *base, const char *name, PLATPROBEKIND *kind) {
  *kind = PLAT_PROBE_NOTHING;
  BENEATHTARGET target;
  if (!PlatBeneathLocate(base, name, &target)) return GetLastError();
  const uint32_t attributes = target.attributes;
  uint32_t code = ERROR_SUCCESS;
  if (attributes == PLAT_ATTR_INVALID) {
    // nothing there
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || target.hiddenLink) {
    // Where the link leads, which must lie beneath base; one that leads nowhere takes the name.
    *kind = PLAT_PROBE_FILE;
    void *reached = nullptr;
    if (PlatNtOpenIn(target.directory, target.last, 0, kShareAll, PLAT_NT_OPEN_EXISTING, 0,
                     &reached)) {
      char final[PLAT_BENEATH_PATH_SIZE];
      BY_HANDLE_FILE_INFORMATION info;
      if (!GetFileInformationByHandle(static_cast<HANDLE>(reached), &info) ||
          !PlatBeneathFinalPath(reached, final, sizeof final)) {
        code = GetLastError();
      } else if (!PlatBeneathIsInside(target.base, final)) {
        code = ERROR_ACCESS_DENIED;
      } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        *kind = PLAT_PROBE_DIRECTORY;
      }
      CloseHandle(static_cast<HANDLE>(reached));
    }
  } else {
    *kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PLAT_PROBE_DIRECTORY : PLAT_PROBE_FILE;
  }
  PlatBeneathRelease(&target);
  if (code != ERROR_SUCCESS) *kind = PLAT_PROBE_NOTHING;
  return code;
}

uint32_t PlatProbeRemoveDirectory(const char *base, const char *name, PLATPROBEENTRYFN counts,
                                  void *context) {
  BENEATHTARGET target;
  if (!PlatBeneathLocate(base, name, &target)) return GetLastError();
  const uint32_t attributes = target.attributes;
  uint32_t code = ERROR_SUCCESS;
  void *directory = nullptr;
  char pattern[PLAT_BENEATH_PATH_SIZE];
  if (attributes == PLAT_ATTR_INVALID) {
    code = ERROR_FILE_NOT_FOUND;
  } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || target.hiddenLink ||
             (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    code = ERROR_DIRECTORY;  // a link in the last place included: it is not removed through
  } else if (!PlatNtOpenIn(target.directory, target.last, DELETE, kShareAll,
                           PLAT_NT_OPEN_EXISTING, PLAT_NT_LINK_ITSELF | PLAT_NT_DIRECTORY_ONLY,
                           &directory)) {
    // The open that the removal makes: the system's access check and sharing rules answer.
    code = GetLastError() == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : GetLastError();
  } else if (!FinalName(&target, pattern, sizeof pattern - 2)) {
    code = ERROR_FILENAME_EXCED_RANGE;
  } else {
    // Listed once the removal's open is closed again, which shares nothing with a listing.
    CloseHandle(static_cast<HANDLE>(directory));
    directory = nullptr;
    strcat(pattern, "\\*");
    WIDEPATH wide;
    WIN32_FIND_DATAW found;
    HANDLE listing = PlatWidePathFromUtf8(pattern, &wide) ? FindFirstFileW(wide.text, &found)
                                                          : INVALID_HANDLE_VALUE;
    if (listing == INVALID_HANDLE_VALUE) {
      code = GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : GetLastError();
    } else {
      do {
        char entry[PLAT_MAX_PATH * 4];
        if (!PlatUtf8FromWide(found.cFileName, -1, entry, sizeof entry)) continue;
        if (strcmp(entry, ".") == 0 || strcmp(entry, "..") == 0) continue;
        if (!counts || counts(entry, context)) code = ERROR_DIR_NOT_EMPTY;
      } while (code == ERROR_SUCCESS && FindNextFileW(listing, &found));
      FindClose(listing);
    }
  }
  if (directory) CloseHandle(static_cast<HANDLE>(directory));
  PlatBeneathRelease(&target);
  return code;
}

int PlatVolumeFreeBytes(const char *path, uint64_t *bytes) {
  *bytes = 0;
  WIDEPATH wide;
  if (!path || !PlatWidePathFromUtf8(path, &wide)) {
    if (!path) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ULARGE_INTEGER available, total, free;
  if (!GetDiskFreeSpaceExW(wide.text, &available, &total, &free)) return 0;
  *bytes = available.QuadPart;
  SetLastError(ERROR_SUCCESS);
  return 1;
}

namespace {

typedef DWORD(WINAPI *RMSTARTSESSION)(DWORD *, DWORD, WCHAR *);
typedef DWORD(WINAPI *RMREGISTERRESOURCES)(DWORD, UINT, LPCWSTR *, UINT, RM_UNIQUE_PROCESS *,
                                           UINT, LPCWSTR *);
typedef DWORD(WINAPI *RMGETLIST)(DWORD, UINT *, UINT *, RM_PROCESS_INFO *, DWORD *);
typedef DWORD(WINAPI *RMENDSESSION)(DWORD);

// The Restart Manager's library from the system directory, never from beside the program (a
// patch is run from wherever it was downloaded to).
HMODULE RestartManager() {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  static const wchar_t kName[] = L"\\rstrtmgr.dll";
  if (length == 0 || length + wcslen(kName) + 1 > MAX_PATH) return nullptr;
  wcscpy(path + length, kName);
  return LoadLibraryW(path);
}

template <typename FUNCTION>
FUNCTION Find(HMODULE module, const char *name) {
  return reinterpret_cast<FUNCTION>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// The file name of the running program id, from its image's path; the Restart Manager's own
// name for it (its description, "Vorgath") when the process cannot be asked.
void ProgramName(const RM_PROCESS_INFO &info, char *program, uint32_t size) {
  wchar_t image[MAX_PATH * 2];
  DWORD length = sizeof image / sizeof image[0];
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.Process.dwProcessId);
  const wchar_t *name = info.strAppName;
  if (process) {
    if (QueryFullProcessImageNameW(process, 0, image, &length)) {
      const wchar_t *slash = wcsrchr(image, L'\\');
      name = slash ? slash + 1 : image;
    }
    CloseHandle(process);
  }
  PlatUtf8FromWideCut(name, -1, program, size);
}

}  // namespace

uint32_t PlatFileSystemHolders(const char *path, PLATFILEHOLDER *holders, uint32_t capacity) {
  HMODULE library = RestartManager();
  if (!library) return 0;
  RMSTARTSESSION start = Find<RMSTARTSESSION>(library, "RmStartSession");
  RMREGISTERRESOURCES add = Find<RMREGISTERRESOURCES>(library, "RmRegisterResources");
  RMGETLIST list = Find<RMGETLIST>(library, "RmGetList");
  RMENDSESSION end = Find<RMENDSESSION>(library, "RmEndSession");
  WIDEPATH wide;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {0};
  uint32_t count = 0;
  if (start && add && list && end && PlatWidePathFromUtf8(path, &wide) &&
      start(&session, 0, key) == ERROR_SUCCESS) {
    LPCWSTR files[] = {wide.text};
    RM_PROCESS_INFO found[8];
    UINT needed = 0, filled = sizeof found / sizeof found[0];
    DWORD reasons = 0;
    // More holders than there is room for fill nothing (ERROR_MORE_DATA): then nobody is
    // named, as a line names a few programs at most.
    DWORD listed = add(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS
                       ? list(session, &needed, &filled, found, &reasons)
                       : ERROR_INVALID_HANDLE;
    if (listed == ERROR_SUCCESS) {
      for (UINT i = 0; i < filled && count < capacity; ++i, ++count) {
        ProgramName(found[i], holders[count].program, sizeof holders[count].program);
        holders[count].processId = found[i].Process.dwProcessId;
      }
    }
    end(session);
  }
  FreeLibrary(library);
  return count;
}
