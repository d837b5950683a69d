// Questions about names beneath a directory that change nothing: what the confined operations
// (PlatBeneath.h, PlatFileReplace.h) would answer if they were asked to act now. A check that
// looks a whole patch script over before its first line acts asks them, so that it can tell
// which act would fail, and why, while nothing has happened yet. Each answer is the error code
// the operation itself would give (ERROR_SUCCESS when it would act), so a line written from it
// reads as the operation's own; what changes between the question and the act (a program that
// opens the file in between) is the act's to find.
//
// base and name are as for PlatBeneath.h (the directory in the system's form, the name relative
// to it, backslashes or slashes, leading ones skipped), with its rules for links and its codes
// for a missing base or directory on the way (ERROR_PATH_NOT_FOUND) and a way out
// (ERROR_ACCESS_DENIED). A probe may open what it asks about, and on Linux take and drop the
// lock that a replacement would take, but it never creates, writes, renames or removes. No call
// takes a lock of this layer.
#pragma once
#include <stdint.h>

#include "platform/PlatFile.h"

// The code PlatFileReplaceBegin(base, name, flags) would give now: its lookup, its rules for the
// target (a directory or read-only file, a link that leads out, with PLAT_REPLACE_EXCLUSIVE a
// file that another program holds: ERROR_SHARING_VIOLATION), then whether the target's
// directory takes a new file (ERROR_ACCESS_DENIED for one we may not write, ERROR_WRITE_PROTECT
// on a read-only file system, ERROR_DISK_FULL on Linux when the file system has no inode left).
uint32_t PlatProbeReplace(const char *base, const char *name, uint32_t flags);

// The same for a name whose file will be gone by the time the replacement begins (an earlier
// Delete of it): only the way to the name and whether its directory takes a new file count;
// what is in the last place now is not asked.
uint32_t PlatProbeCreate(const char *base, const char *name);

// The code PlatFileDeleteBeneath(base, name) would give now: ERROR_FILE_NOT_FOUND for no file,
// ERROR_ACCESS_DENIED for a directory or read-only file and for a directory we may not change,
// on Windows ERROR_SHARING_VIOLATION for a file that a program holds without sharing deletion.
uint32_t PlatProbeDelete(const char *base, const char *name);

// What is at name now, links on the way and in the last place followed beneath base only, as
// the creation of a directory (PlatDirectoryCreateBeneath) finds each of its steps.
enum PLATPROBEKIND {
  PLAT_PROBE_NOTHING,    // the last component does not exist (its directory does)
  PLAT_PROBE_FILE,       // a file, anything else that is no directory, or a link that leads
                         // nowhere: the name is taken, by no directory
  PLAT_PROBE_DIRECTORY,  // a directory, or a link that leads to one
};

// The lookup's code (ERROR_ACCESS_DENIED for a link in the last place that leads out):
// ERROR_SUCCESS with *kind, else the code (*kind PLAT_PROBE_NOTHING).
uint32_t PlatProbeKind(const char *base, const char *name, PLATPROBEKIND *kind);

// Asked for each entry of a directory (not "." and ".."), its name as the directory lists it:
// 1 when the entry still counts, 0 when an earlier act will have removed it.
typedef int (*PLATPROBEENTRYFN)(const char *entry, void *context);

// The code the removal of the empty directory name beneath base would give now, a link in the
// last place not followed (PlatDirectoryRemoveBeneath): ERROR_FILE_NOT_FOUND when it does not
// exist, ERROR_DIRECTORY when it is no directory or a link, ERROR_ACCESS_DENIED when we may not
// remove it (on Windows ERROR_SHARING_VIOLATION while a program uses it), ERROR_DIR_NOT_EMPTY
// when an entry counts (counts null: every entry does).
uint32_t PlatProbeRemoveDirectory(const char *base, const char *name, PLATPROBEENTRYFN counts,
                                  void *context);

// The bytes that this process may still write on the file system that holds the directory
// path (the system's form): what a user other than the administrator may use, without the
// blocks the file system keeps back for it. 1 with *bytes; 0 with the last error.
int PlatVolumeFreeBytes(const char *path, uint64_t *bytes);

// One program that holds a file open.
struct PLATFILEHOLDER {
  char program[PLAT_MAX_PATH];  // its file name ("Vorgath.exe"), UTF-8
  uint32_t processId;
};

// Who holds the file name beneath base open, in words for the log, where the system can tell:
// "Vorgath.exe (process 4242) has this file open", or for more than one "A.exe (process 1) and
// B.exe (process 2) have this file open". 1 with the text in text (size bytes, cut to fit);
// 0 with text empty when the system names nobody. Windows asks the Restart Manager; Linux
// names nobody (the lock a holder takes carries no name).
int PlatFileHolderText(const char *base, const char *name, char *text, uint32_t size);

// Test seam: who holds the file at path (base, a backslash and name), in place of the system's
// answer; it fills up to capacity holders and returns how many it filled. Null restores the
// system's own.
typedef uint32_t (*PLATFILEHOLDERSFN)(const char *path, PLATFILEHOLDER *holders,
                                       uint32_t capacity);
void PlatFileSetHolderQuery(PLATFILEHOLDERSFN query);
