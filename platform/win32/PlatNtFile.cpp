// Relative file operations over ntdll (PlatNtInternal.h). The calls are found once, by
// GetProcAddress; ntdll is in every process, so they are always there.
#include <string.h>

#include <atomic>

#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/win32/PlatNtInternal.h"

#include "platform/win32/PlatWindows.h"

#include <winternl.h>

namespace {

// The ntdll calls are reached through pointers of these types, so each signature and its NTAPI
// convention must match the exported function exactly: GetProcAddress gives an untyped address and
// the compiler cannot check it.
typedef NTSTATUS(NTAPI *NTCREATEFILE)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                      PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
typedef NTSTATUS(NTAPI *NTSETINFORMATIONFILE)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
typedef ULONG(NTAPI *RTLNTSTATUSTODOSERROR)(NTSTATUS);
typedef NTSTATUS(NTAPI *NTQUERYOBJECT)(HANDLE, ULONG, PVOID, ULONG, PULONG);
typedef NTSTATUS(NTAPI *NTQUERYDIRECTORYFILE)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK,
                                              PVOID, ULONG, ULONG, BOOLEAN, PUNICODE_STRING,
                                              BOOLEAN);

// The native information classes used here.
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kObjectNameInformation = 1;
// Goes with FILE_ID_BOTH_DIR_INFORMATION in PlatNtEntryIn: the class decides the layout the system
// writes, so the two change together.
constexpr ULONG kFileIdBothDirectoryInformation = 37;

// The statuses that CreateFile reports in its own way.
constexpr NTSTATUS kStatusObjectNameCollision = (NTSTATUS)0xC0000035L;
constexpr NTSTATUS kStatusFileIsADirectory = (NTSTATUS)0xC00000BAL;

// FILE_RENAME_INFORMATION with room for one component.
struct RENAMEINFO {
  // The field order and types follow the native structure, which the system reads by offset; only
  // the length of the array at the end is our own.
  BOOLEAN replaceIfExists;
  HANDLE rootDirectory;
  // In bytes, not characters, and without a terminator.
  ULONG fileNameLength;
  WCHAR fileName[PLAT_MAX_PATH];
};

struct NTCALLS {
  NTCREATEFILE create;
  NTSETINFORMATIONFILE setInformation;
  RTLNTSTATUSTODOSERROR toDosError;
  NTQUERYOBJECT queryObject;
  NTQUERYDIRECTORYFILE queryDirectory;
};

// The table of native calls, or null when one is missing. It is all or nothing, so a caller checks
// the table once and then uses its members without a test.
const NTCALLS *Calls() {
  static NTCALLS calls;
  static std::atomic<int> state{0};  // 0 not yet, 1 found
  if (state.load(std::memory_order_acquire) == 0) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Filled aside and copied over only when complete, so a failed search leaves the shared table
    // untouched and state at 0, and the next call searches again.
    NTCALLS found;
    found.create = reinterpret_cast<NTCREATEFILE>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "NtCreateFile")));
    found.setInformation = reinterpret_cast<NTSETINFORMATIONFILE>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "NtSetInformationFile")));
    found.toDosError = reinterpret_cast<RTLNTSTATUSTODOSERROR>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    found.queryObject = reinterpret_cast<NTQUERYOBJECT>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryObject")));
    found.queryDirectory = reinterpret_cast<NTQUERYDIRECTORYFILE>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryDirectoryFile")));
    if (!found.create || !found.setInformation || !found.queryObject || !found.queryDirectory || !found.toDosError) {
      return nullptr;
    }
    // Two threads that get here together store the same values.
    calls = found;
    // The release store pairs with the acquire load above: a thread that reads 1 also sees the
    // whole table written before it.
    state.store(1, std::memory_order_release);
  }
  return &calls;
}

// Sets the last error from a native status and returns 0, so that a caller can return its result
// directly. The native calls report by status alone and leave the last error to us.
int FailStatus(const NTCALLS *calls, NTSTATUS status) {
  DWORD code;
  // The system's own conversion would give ERROR_ALREADY_EXISTS here, while CreateFile says
  // ERROR_FILE_EXISTS for a new file whose name is taken.
  if (status == kStatusObjectNameCollision) code = ERROR_FILE_EXISTS;
  else if (status == kStatusFileIsADirectory) code = ERROR_ACCESS_DENIED;
  else code = calls->toDosError(status);
  SetLastError(code);
  return 0;
}

// The name as the native calls take it; false when it is empty or no single component.
bool MakeName(const wchar_t *name, UNICODE_STRING *out) {
  size_t length = wcslen(name);
  if (length == 0 || length >= PLAT_MAX_PATH) return false;
  // The text is borrowed, not copied: name must stay alive and unchanged until the native call
  // returns.
  out->Buffer = const_cast<PWSTR>(name);
  // Counted in bytes without the terminator: "abc" gives 6.
  out->Length = out->MaximumLength = (USHORT)(length * sizeof(wchar_t));
  return true;
}

}  // namespace

int PlatNtOpenIn(void *directory, const wchar_t *name, uint32_t access, uint32_t share,
                 uint32_t disposition, uint32_t how, void **file) {
  *file = nullptr;
  const NTCALLS *calls = Calls();
  UNICODE_STRING text;
  if (!calls || !directory || !MakeName(name, &text)) {
    SetLastError(calls ? ERROR_INVALID_NAME : ERROR_PROC_NOT_FOUND);
    return 0;
  }
  OBJECT_ATTRIBUTES attributes;
  // The directory handle is the root that the name is resolved from; case is ignored, as Win32
  // names are.
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE,
                             static_cast<HANDLE>(directory), nullptr);
  IO_STATUS_BLOCK io;
  // Synchronous handles need SYNCHRONIZE access, which is why the create call below adds it to
  // whatever the caller asked for.
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT;
  if (how & PLAT_NT_LINK_ITSELF) options |= FILE_OPEN_REPARSE_POINT;
  if (how & PLAT_NT_FILE_ONLY) options |= FILE_NON_DIRECTORY_FILE;
  if (how & PLAT_NT_DIRECTORY_ONLY) options |= FILE_DIRECTORY_FILE;
  HANDLE handle = nullptr;
  // FILE_READ_ATTRIBUTES is added so that GetFileInformationByHandle works on the handle even when
  // access is 0, as PlatNtAttributesIn passes it. A disposition other than PLAT_NT_CREATE_NEW
  // opens an existing file.
  NTSTATUS status = calls->create(
      &handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
      FILE_ATTRIBUTE_NORMAL, share,
      disposition == PLAT_NT_CREATE_NEW ? FILE_CREATE : FILE_OPEN, options, nullptr, 0);
  // Errors and warnings are the negative statuses; success and informational ones are 0 or above.
  if (status < 0) return FailStatus(calls, status);
  *file = handle;
  return 1;
}

uint32_t PlatNtAttributesIn(void *directory, const wchar_t *name) {
  // Asked of an open handle: the native query by name (NtQueryAttributesFile) takes no
  // directory to start from under Wine.
  void *file = nullptr;
  // Asks for no data access and shares everything, so that the question does not get in the way of
  // others who have the file open.
  if (!PlatNtOpenIn(directory, name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    PLAT_NT_OPEN_EXISTING, PLAT_NT_LINK_ITSELF, &file)) {
    return PLAT_ATTR_INVALID;
  }
  BY_HANDLE_FILE_INFORMATION info;
  BOOL asked = GetFileInformationByHandle(static_cast<HANDLE>(file), &info);
  CloseHandle(static_cast<HANDLE>(file));
  return asked ? info.dwFileAttributes : PLAT_ATTR_INVALID;
}

int PlatNtRenameInto(void *file, void *directory, const wchar_t *name, int replace) {
  const NTCALLS *calls = Calls();
  size_t length = wcslen(name);
  if (!calls || length == 0 || length >= PLAT_MAX_PATH) {
    SetLastError(calls ? ERROR_INVALID_NAME : ERROR_PROC_NOT_FOUND);
    return 0;
  }
  // The documented call for this (SetFileInformationByHandle with FileRenameInfo) is not
  // carried out by Wine; the native call under it is, on both.
  RENAMEINFO info;
  memset(&info, 0, sizeof info);
  info.replaceIfExists = replace ? TRUE : FALSE;
  info.rootDirectory = static_cast<HANDLE>(directory);
  // For "new.txt" this is 14: seven characters of two bytes.
  info.fileNameLength = (ULONG)(length * sizeof(wchar_t));
  memcpy(info.fileName, name, length * sizeof(wchar_t));
  IO_STATUS_BLOCK io;
  NTSTATUS status = calls->setInformation(static_cast<HANDLE>(file), &io, &info, sizeof info,
                                          kFileRenameInformation);
  if (status < 0) return FailStatus(calls, status);
  return 1;
}

// Goes through the documented call, so it needs no table from Calls() and the last error is
// already the system's.
int PlatNtMarkDeleted(void *file) {
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(static_cast<HANDLE>(file), FileDispositionInfo, &info,
                                    sizeof info)
             ? 1
             : 0;
}

int PlatNtObjectPath(void *handle, wchar_t *path, uint32_t units) {
  const NTCALLS *calls = Calls();
  if (!calls || !path || units == 0) {
    SetLastError(calls ? ERROR_INVALID_PARAMETER : ERROR_PROC_NOT_FOUND);
    return 0;
  }
  path[0] = L'\0';
  // An OBJECT_NAME_INFORMATION: the name's UNICODE_STRING, its text behind it.
  static_assert(sizeof(UNICODE_STRING) % sizeof(wchar_t) == 0, "the text follows aligned");
  // The union gives the buffer the alignment of a UNICODE_STRING, with 4096 characters of room
  // behind it for the text that its Buffer points to.
  union {
    UNICODE_STRING name;
    wchar_t units[sizeof(UNICODE_STRING) / sizeof(wchar_t) + 4096];
  } info;
  ULONG length = 0;
  NTSTATUS status = calls->queryObject(static_cast<HANDLE>(handle), kObjectNameInformation, &info,
                                       sizeof info, &length);
  if (status < 0) return FailStatus(calls, status);
  // Length is in bytes. The text is bounded by count, not by a terminator, and the count is tested
  // first below so that an empty name's Buffer is never read.
  const size_t count = info.name.Length / sizeof(wchar_t);
  const wchar_t *text = info.name.Buffer;
  // Only a name in the DOS devices' space has a drive or a share to give.
  if (count < 4 || wcsncmp(text, L"\\??\\", 4) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (count + 1 > units) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  memcpy(path, text, count * sizeof(wchar_t));
  path[1] = L'\\';  // "\??\C:\x" is the long form "\\?\C:\x"
  path[count] = L'\0';
  return 1;
}

// The outputs are written only on success. The directory handle needs the right to list it, and
// should be a synchronous one, as PlatNtOpenIn makes, since no event is passed to wait on.
int PlatNtEntryIn(void *directory, const wchar_t *name, uint32_t *attributes, uint64_t *id) {
  const NTCALLS *calls = Calls();
  UNICODE_STRING text;
  if (!calls || !directory || !MakeName(name, &text)) {
    SetLastError(calls ? ERROR_INVALID_NAME : ERROR_PROC_NOT_FOUND);
    return 0;
  }
  union {
    FILE_ID_BOTH_DIR_INFORMATION entry;
    // The entry's name runs on past the end of the structure, so the bytes add room for it.
    char bytes[sizeof(FILE_ID_BOTH_DIR_INFORMATION) + PLAT_MAX_PATH * sizeof(wchar_t)];
  } info;
  IO_STATUS_BLOCK io;
  // A name without wildcards is that one entry; the scan starts afresh for each question.
  NTSTATUS status = calls->queryDirectory(static_cast<HANDLE>(directory), nullptr, nullptr,
                                          nullptr, &io, &info, sizeof info,
                                          kFileIdBothDirectoryInformation, TRUE, &text, TRUE);
  if (status < 0) return FailStatus(calls, status);
  *attributes = info.entry.FileAttributes;
  *id = (uint64_t)info.entry.FileId.QuadPart;
  return 1;
}

// Compare both values: a file id is unique only within its volume. The id joins two 32-bit halves,
// so high 1 and low 2 give 0x100000002.
int PlatNtIdentity(void *file, uint64_t *volume, uint64_t *id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(static_cast<HANDLE>(file), &info)) return 0;
  *volume = info.dwVolumeSerialNumber;
  *id = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
  return 1;
}
