// Files and paths.
//
// Inside the system paths have the Windows form: backslash separators, and a path that starts
// with a backslash is absolute. This layer translates at its boundary: every path it takes may
// use backslashes or slashes, every path it hands out uses backslashes. When the exact name of
// an existing file or directory does not exist, each component is matched against its
// directory's entries without regard to ASCII case, because the scripts and registry values the
// system reads were written for a case-blind file system; a new file takes the case it is given.
// Every path lives in a buffer of PLAT_MAX_PATH bytes.
//
// Every function that fails sets the last error (PlatError.h) and returns 0 (or
// PLAT_INVALID_FILE, PLAT_ATTR_INVALID).
#pragma once
#include <stdint.h>

constexpr uint32_t PLAT_MAX_PATH = 260;

// An open file: a small integer owned by the caller until PlatFileClose.
typedef int PLATFILE;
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

// Attribute bits of PlatFileAttributes.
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

// Writes size bytes; *bytesWritten tells how many went out. A full disk is ERROR_DISK_FULL.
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
// A file the user may not write is PLAT_ATTR_READONLY.
uint32_t PlatFileAttributes(const char *path);

// Creates a directory (its parent must exist). An existing one is ERROR_ALREADY_EXISTS.
int PlatDirectoryCreate(const char *path);

// The absolute form of path, with "." and ".." taken out and backslash separators; a relative
// path is taken from the current directory. Touches no file. Returns the length stored, or the
// size needed (terminator included) when it exceeds size, with nothing stored; 0 on failure.
uint32_t PlatPathFull(const char *path, char *buffer, uint32_t size);

// The full path of the running executable, with backslashes; the length stored, 0 on failure
// (ERROR_INSUFFICIENT_BUFFER when it does not fit).
uint32_t PlatPathExecutable(char *buffer, uint32_t size);

// The native form of a system path: slashes, and each existing component in the case it has on
// disk. Components that exist nowhere keep the case given. Returns 1 on success; 0 with
// ERROR_FILENAME_EXCED_RANGE when the result does not fit.
int PlatPathToNative(const char *path, char *native, uint32_t size);

// Whether path is absolute: on this system, when it starts with a backslash or a slash. A drive
// letter names nothing here, so "C:\games" is relative. A null path is neither absolute nor the
// root (0, with ERROR_INVALID_PARAMETER); otherwise the last error is left alone.
int PlatPathIsAbsolute(const char *path);

// Whether path names the root of the file system: an absolute path with no component left once
// "." and ".." are taken out as PlatPathFull takes them ("\", "//", "\.", "\games\.."). Touches
// no file. Null: 0 with ERROR_INVALID_PARAMETER.
int PlatPathIsRoot(const char *path);
