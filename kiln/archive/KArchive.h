// Reading RXA archives: opening archives, finding and opening the files they hold, reading and
// loading them.
//
// Archives are opened into a list ordered by priority, and a name is looked up in every open
// archive, highest priority first, unless one archive is named. File and archive records are
// reference counted: an open file keeps its archive readable after KArchiveClose. Every entry
// point takes the module's one recursive lock. Results are 1 (success) and 0 with the reason as
// the last error (KErrGetCode). A failed read of an archive is handled by the I/O error mode:
// fail, ask a callback whether to retry, or end the process with the fatal report.
#pragma once
#include <stdint.h>

#include "kiln/archive/KArchiveFormat.h"
#include "platform/PlatEvent.h"
#include "platform/PlatFile.h"

struct ARCHIVEREC;
struct FILEREC;

// A read that names its own contents offset and signals an event when it is complete.
struct OVERLAPPED {
  uint32_t Offset;
  PLATEVENT *hEvent;  // may be null
};

// Archive open flags. With KFILE_OPEN_READ_AHEAD every read of the archive is carried out by
// the module's read-ahead worker thread, which orders the reads of all callers into forward
// sweeps through the archive.
constexpr uint32_t KFILE_OPEN_READ_AHEAD = 0x02;

// File open flags.
constexpr uint32_t KFILE_FROM_DISK = 0x01;      // a plain disk file may serve
constexpr uint32_t KFILE_FROM_BASE_DIR = 0x02;  // first try the bare name in the base directory
constexpr uint32_t KFILE_RAW_HANDLE = 0x04;     // deliver a platform file handle, not a FILEREC

// I/O error modes.
constexpr uint32_t KFILE_IOERR_FAIL = 0;
constexpr uint32_t KFILE_IOERR_CALLBACK = 1;
constexpr uint32_t KFILE_IOERR_FATAL = 2;

// Asked after a failed read of fileName with the platform's code; retry counts from 0. Non-zero
// asks for the read to be tried again. It is called holding the archive's read lock (on the
// read-ahead worker's thread for the reads the worker carries out), so it must not call this
// module.
typedef uint32_t (*KArchiveIoErrorCallback)(const char *fileName, uint32_t code, uint32_t retry);

// Opens the archive in the file at path (a relative path missing from the current directory is
// looked for in the executable's directory) with priority (higher is searched first) and flags.
// *archive is cleared first and set on success. Fails with ERROR_INVALID_PARAMETER, the
// platform's code for a file that cannot be opened or read, KILN_ERROR_NOT_ARCHIVE when no
// header is found at any multiple of 512, KILN_ERROR_FILE_CORRUPT when the header found is
// unusable (a hash entry count that is 0 or not a power of two, a sector size that overflows,
// tables that do not lie wholly inside the file) or the tables cannot be read whole.
int KArchiveOpen(const char *path, int32_t priority, uint32_t flags, ARCHIVEREC **archive);

// Takes archive out of the search and drops the opener's reference; the archive stays readable
// through its open files until the last is closed. Returns 1.
int KArchiveClose(ARCHIVEREC *archive);

// Sets the policy for failed reads (KFILE_IOERR_*) and its callback (may be null). Returns 1.
int KArchiveSetIoErrorMode(uint32_t mode, KArchiveIoErrorCallback callback);

// Lets the read-ahead worker finish every read queued and stops it, then closes every file and
// archive still open, reporting each as a handle leak (HKFILE, HKARCHIVE), and frees the
// module's tables. Returns 1. Call it when no other thread uses the module.
int KArchiveShutdown(void);

// Opens name, from archive alone or (archive null) from every open archive by priority, or from
// disk with KFILE_FROM_DISK / KFILE_FROM_BASE_DIR. *file is cleared first and set to the record,
// or with KFILE_RAW_HANDLE to a platform handle (KArchiveRawFile) that the caller closes. Fails
// with ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND, ERROR_FILE_INVALID.
int KArchiveOpenFile(ARCHIVEREC *archive, const char *name, uint32_t flags, FILEREC **file);

// The platform handle that KArchiveOpenFile stored with KFILE_RAW_HANDLE.
inline PLATFILE KArchiveRawFile(FILEREC *file) {
  return (PLATFILE)(intptr_t)file;
}

// Drops the opener's reference on file; the record goes with its last reference. Returns 1.
int KArchiveCloseFile(FILEREC *file);

// The low 32 bits of the file's contents size; *high (may be null) gets the high bits (0 for an
// archive file).
uint32_t KArchiveGetFileSize(FILEREC *file, uint32_t *high);

// Delivers count bytes from the file's position (or overlapped->Offset) into buffer. Returns 1
// when all came; else 0 with ERROR_HANDLE_EOF (or the read's error), *bytesRead telling how many.
// A read of a read-ahead archive, or of a disk file with overlapped, goes to the read-ahead
// worker: without overlapped the caller waits for it (and only a short last piece of 128 KiB
// shows as ERROR_HANDLE_EOF); with overlapped the call returns 1 at once, before the bytes are
// there, and overlapped->hEvent (may be null) is set when they are; buffer must stay valid until
// then, and *bytesRead stays 0. Must not be called holding the module lock.
int KArchiveReadFile(FILEREC *file, void *buffer, uint32_t count, uint32_t *bytesRead,
                     OVERLAPPED *overlapped);

// Opens name (as KArchiveOpenFile; flags never KFILE_RAW_HANDLE), reads it whole into a new
// block of its size plus extra zero bytes, and closes it. *buffer (to be freed with KMemFree) and
// *size (may be null; the size without the extra bytes) are set on success only.
int KArchiveLoadFile(ARCHIVEREC *archive, const char *name, void **buffer, uint32_t *size,
                     uint32_t extra, uint32_t flags, OVERLAPPED *overlapped);

// The positioned read under every read of the module: reads count bytes at offset from handle
// without moving its file pointer first (PlatFileReadAt), or with offset -1 at the handle's
// file pointer; *filePosition receives where the read ended and *bytesRead always how many
// came. Returns 1 when all came. A failed read follows the I/O error mode, reporting fileName.
int KArchiveReadAt(int64_t offset, uint32_t *filePosition, PLATFILE handle, void *buffer,
                   uint32_t count, uint32_t *bytesRead, const char *fileName);

// The executable's directory with a trailing backslash, filled on first need.
void KArchiveGetBaseDir(void);

// Joins the base directory and name (its bare name when bare) into the normalised full path
// path (PLAT_MAX_PATH bytes).
void KArchiveMakeBasePath(const char *name, char *path, int bare);

// True when path names an existing file that is not a directory.
bool KArchiveFileExists(const char *path);

// Result codes of KArchiveAuthenticate.
constexpr uint32_t KARCHIVE_AUTH_NO_VERDICT = 0;       // the check failed before a verdict
constexpr uint32_t KARCHIVE_AUTH_UNSIGNED = 1;         // no "(signature)" file
constexpr uint32_t KARCHIVE_AUTH_BAD = 2;              // unusable signature file, or no match
constexpr uint32_t KARCHIVE_AUTH_UNKNOWN_VERSION = 3;  // a signature version other than 0
constexpr uint32_t KARCHIVE_AUTH_VERIFIED = 5;         // the signature matches

// Checks the archive's "(signature)": an RSA signature of the MD5 digest of the archive as it
// lies in its file, the signature file's bytes counted as zeros, under the program's built-in
// key (resource type 256, name "LBPTYCIPBO"). *result (may be null) receives the result code.
// Returns 1 only when verified; else 0 with ERROR_NOT_AUTHENTICATED, or with
// ERROR_TOO_MANY_OPEN_FILES when the check reached no verdict because the process had no file
// descriptor left. Loads the system's cryptography library for the check and releases
// everything before it returns. Takes the module lock.
int KArchiveAuthenticate(ARCHIVEREC *archive, uint32_t *result);

// KArchiveAuthenticate under the public-key blob of size bytes at blob (the key resource's form)
// instead of the built-in key, for a tool that checks a patch against the key its stager
// carries. A blob that does not import gives KARCHIVE_AUTH_NO_VERDICT. The blob stays the
// caller's and is used during the call only. Takes the module lock.
int KArchiveAuthenticateWithKey(ARCHIVEREC *archive, const void *blob, uint32_t size,
                                uint32_t *result);
