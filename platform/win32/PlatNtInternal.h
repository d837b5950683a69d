// Files opened, renamed and deleted relative to an open directory, through the system's native
// calls (ntdll, found at run time so that the program imports only the usual DLLs). A name is
// one component inside the directory the caller holds: nothing above that directory is looked
// up again, so a directory on the way that is renamed or swapped for a link since the caller
// checked it does not redirect the act.
#pragma once
#include <stdint.h>
#include <wchar.h>

// The dispositions of an open: an existing file only, or a new one only.
constexpr uint32_t PLAT_NT_OPEN_EXISTING = 1;
constexpr uint32_t PLAT_NT_CREATE_NEW = 2;

// How the last component is taken: a link in its place is opened itself (where the system can;
// Wine follows links all the same), a directory is refused (ERROR_ACCESS_DENIED), or only a
// directory is taken (ERROR_DIRECTORY for a file; with PLAT_NT_CREATE_NEW a new directory is
// made).
constexpr uint32_t PLAT_NT_LINK_ITSELF = 0x01;
constexpr uint32_t PLAT_NT_FILE_ONLY = 0x02;
constexpr uint32_t PLAT_NT_DIRECTORY_ONLY = 0x04;

// Opens name (one component, wide) in the open directory (a HANDLE) with the access and sharing
// of CreateFile, for synchronous reads and writes. 1 with *file (the caller closes it); 0 with
// the last error in CreateFile's terms (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_FILE_EXISTS for a new file whose name is taken, ERROR_SHARING_VIOLATION, ...).
int PlatNtOpenIn(void *directory, const wchar_t *name, uint32_t access, uint32_t share,
                 uint32_t disposition, uint32_t how, void **file);

// The attributes of name in directory, a link in its place not followed, as GetFileAttributes
// gives them; PLAT_ATTR_INVALID when there is no such file (or it cannot be asked).
uint32_t PlatNtAttributesIn(void *directory, const wchar_t *name);

// Renames the open file (opened with DELETE access) to name in directory, replacing a file of
// that name when replace is set. 1 or 0 with the last error (ERROR_ACCESS_DENIED when the
// target is open or a directory, ERROR_FILE_EXISTS without replace).
int PlatNtRenameInto(void *file, void *directory, const wchar_t *name, int replace);

// Marks the open file (opened with DELETE access) for deletion when its last handle closes.
// 1 or 0 with the last error.
int PlatNtMarkDeleted(void *file);

// The name of the open handle (a HANDLE) as the system's object manager keeps it, in the long
// form ("\\?\C:\dir", "\\?\UNC\server\share"), into units wide characters: for a path that
// GetFinalPathNameByHandleW cannot give (Wine's stops at 260 units). 1, or 0 with the last error
// (ERROR_PATH_NOT_FOUND for a name outside the drives and shares).
int PlatNtObjectPath(void *handle, wchar_t *path, uint32_t units);

// The entry name of the open directory as its listing gives it, a link not followed: its
// attributes (FILE_ATTRIBUTE_REPARSE_POINT for a link) and its file id. 1, or 0 with the last
// error (ERROR_FILE_NOT_FOUND when there is none).
int PlatNtEntryIn(void *directory, const wchar_t *name, uint32_t *attributes, uint64_t *id);

// The volume serial number and the file id of the open file or directory: what it is, whatever
// name it was reached by. 1, or 0 with the last error.
int PlatNtIdentity(void *file, uint64_t *volume, uint64_t *id);
