// Files and paths.
//
// Inside the system paths have the Windows form: backslash separators and, on Windows, a drive
// letter or a server and share in front. Each backend maps them onto its own file system:
// - Windows takes every path as it is given: the file system itself is blind to case, and its
//   calls accept either separator.
// - Linux translates at this layer's boundary: every path it takes may use backslashes or
//   slashes, every path it hands out uses backslashes, and a path that starts with a backslash is
//   absolute. When the exact name of an existing file or directory does not exist, each
//   component is matched against its directory's entries without regard to ASCII case, because
//   the scripts and registry values the system reads were written for a case-blind file system;
//   a new file takes the case it is given.
// Every path lives in a buffer of PLAT_MAX_PATH bytes.
//
// Every function that fails sets the last error (PlatError.h) and returns 0 (or
// PLAT_INVALID_FILE, PLAT_ATTR_INVALID).
#pragma once
#include <stdint.h>

constexpr uint32_t PLAT_MAX_PATH = 260;

// An open file, owned by the caller until PlatFileClose: a handle on Windows, a descriptor on
// Linux. Wide enough for either; PLAT_INVALID_FILE is Windows' INVALID_HANDLE_VALUE as well.
typedef intptr_t PLATFILE;
constexpr PLATFILE PLAT_INVALID_FILE = -1;

// Flags of PlatFileOpenRead.
constexpr uint32_t PLAT_FILE_SEQUENTIAL = 0x01;  // the file will be read front to back

// Dispositions of PlatFileCreate.
constexpr uint32_t PLAT_CREATE_ALWAYS = 1;  // create, or truncate an existing file
constexpr uint32_t PLAT_CREATE_NEW = 2;     // create; ERROR_FILE_EXISTS when it exists
constexpr uint32_t PLAT_OPEN_EXISTING = 3;  // open for writing without truncating
constexpr uint32_t PLAT_OPEN_ALWAYS = 4;    // open, creating it when missing

// Origins of PlatFileSeek.
constexpr uint32_t PLAT_SEEK_BEGIN = 0;
constexpr uint32_t PLAT_SEEK_CURRENT = 1;
constexpr uint32_t PLAT_SEEK_END = 2;

// Attribute bits of PlatFileAttributes: Windows' own values.
constexpr uint32_t PLAT_ATTR_READONLY = 0x01;
constexpr uint32_t PLAT_ATTR_DIRECTORY = 0x10;
constexpr uint32_t PLAT_ATTR_NORMAL = 0x80;
constexpr uint32_t PLAT_ATTR_INVALID = 0xFFFFFFFF;

// Opens an existing file for reading, shared with other readers. A file that another process
// holds open for writing (PlatFileCreate) gives ERROR_SHARING_VIOLATION.
PLATFILE PlatFileOpenRead(const char *path, uint32_t flags);

// Opens a file for reading and writing with no sharing: while it is open, every other open of
// the same file, for reading or writing, gives ERROR_SHARING_VIOLATION (an advisory lock, so it
// binds this system's programs). Truncation, when the disposition asks for it, happens only
// after the lock is held.
PLATFILE PlatFileCreate(const char *path, uint32_t disposition);

// Reads up to size bytes at the current position; *bytesRead tells how many came (0 at the end).
int PlatFileRead(PLATFILE file, void *buffer, uint32_t size, uint32_t *bytesRead);

// Reads up to size bytes at offset without a seek of its own, so that two threads may read one
// file at different offsets; *bytesRead tells how many came (0 at or beyond the end). Where the
// file pointer stands afterwards is the platform's: Windows moves it past the bytes read, Linux
// leaves it; a caller that goes on with PlatFileRead seeks first. A negative offset is
// ERROR_NEGATIVE_SEEK.
int PlatFileReadAt(PLATFILE file, uint64_t offset, void *buffer, uint32_t size,
                   uint32_t *bytesRead);

// Writes size bytes; *bytesWritten tells how many went out. A full disk is ERROR_DISK_FULL, a
// write past the process's file-size limit ERROR_FILE_TOO_LARGE.
int PlatFileWrite(PLATFILE file, const void *data, uint32_t size, uint32_t *bytesWritten);

// Moves the position; *newPosition (may be null) receives it.
int PlatFileSeek(PLATFILE file, int64_t offset, uint32_t origin, uint64_t *newPosition);

// The file's size in bytes.
int PlatFileSize(PLATFILE file, uint64_t *size);

// Closes file. Closing PLAT_INVALID_FILE fails with ERROR_INVALID_HANDLE.
int PlatFileClose(PLATFILE file);

// Deletes a file (not a directory).
int PlatFileDelete(const char *path);

// The attribute bits of a file or directory, or PLAT_ATTR_INVALID when it does not exist.
// Windows gives its own bits, of which more than the ones above may be set (archive, hidden);
// Linux gives only these, PLAT_ATTR_READONLY for a file without any write bit, and
// PLAT_ATTR_NORMAL when no other applies. Test the bits, not the whole value.
uint32_t PlatFileAttributes(const char *path);

// Creates a directory (its parent must exist). An existing one is ERROR_ALREADY_EXISTS.
int PlatDirectoryCreate(const char *path);

// The absolute form of path, with "." and ".." taken out and backslash separators; a relative
// path is taken from the current directory (on Windows, a path without a drive from the current
// drive). Touches no file. Returns the length stored, or the size needed (terminator included)
// when it exceeds size, with nothing stored; 0 on failure (ERROR_INVALID_PARAMETER for an empty
// path).
uint32_t PlatPathFull(const char *path, char *buffer, uint32_t size);

// The full path of the running executable, with backslashes; the length stored, 0 on failure
// (ERROR_INSUFFICIENT_BUFFER when it does not fit).
uint32_t PlatPathExecutable(char *buffer, uint32_t size);

// The native form of a system path. On Windows that is the path as given. On Linux it has
// slashes, and each existing component in the case it has on disk; components that exist
// nowhere keep the case given. Returns 1 on success; 0 with ERROR_FILENAME_EXCED_RANGE when the
// result does not fit.
int PlatPathToNative(const char *path, char *native, uint32_t size);

// Whether path is absolute, so that it names one place whatever the current directory and drive.
// Windows: a drive letter, a colon and a separator ("C:\games"), or two separators in front (a
// server's share, "\\server\share\games"); "\games" is relative to the current drive and
// "C:games" to the drive's current directory, so neither is absolute. Linux: a path that starts
// with a backslash or a slash; a drive letter names nothing there, so "C:\games" is relative.
// A null path is neither absolute nor the root (0, with ERROR_INVALID_PARAMETER); otherwise the
// last error is left alone.
int PlatPathIsAbsolute(const char *path);

// Whether path names the root of a file system: an absolute path with no component left once
// "." and ".." are taken out as PlatPathFull takes them. Windows: a drive's root ("C:\",
// "C:\games\..") or a share's ("\\server\share\"); Linux: "\", "//", "\.", "\games\..".
// Touches no file. Null: 0 with ERROR_INVALID_PARAMETER.
int PlatPathIsRoot(const char *path);
