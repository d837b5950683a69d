// What the confined file operations of the Windows backend share: a name from outside (a patch
// script's) located beneath a base directory. The file system resolves the directories on the
// way itself, links and ".." included; what is checked is where it ends up: the directory that
// holds the last component, opened, must have a final path (GetFinalPathNameByHandleW) at or
// below the base's final path. That directory stays open, without delete sharing, while the
// caller acts on the name, and every act goes through it (PlatNtInternal.h): the last component
// is opened, created, renamed and deleted relative to the held handle, never by its path, so a
// directory on the way that is renamed or swapped for a link after the check (from outside the
// system's own sharing rules, as a Linux process can under Wine) does not redirect the act.
#pragma once
#include <stdint.h>
#include <wchar.h>

#include "platform/PlatFile.h"

// Room for a base, a name and what links make of them.
constexpr uint32_t PLAT_BENEATH_PATH_SIZE = PLAT_MAX_PATH * 4;

// Room for one component in the system's wide form.
constexpr uint32_t PLAT_BENEATH_NAME_UNITS = PLAT_MAX_PATH;

struct BENEATHTARGET {
  void *directory;                    // the HANDLE of the last component's directory, or null
  char base[PLAT_BENEATH_PATH_SIZE];  // the base's final path
  char path[PLAT_BENEATH_PATH_SIZE];  // the base as given, a backslash, then the name
  char final[PLAT_BENEATH_PATH_SIZE];  // the final path of the held directory
  uint32_t lastStart;                 // where the last component begins in path
  wchar_t last[PLAT_BENEATH_NAME_UNITS];  // the last component, wide, for the relative calls
  uint32_t attributes;                // the last component's, links not followed; or
                                      // PLAT_ATTR_INVALID when it does not exist
  int hiddenLink;                     // 1 when the last component is a link that the file
                                      // system shows as what it leads to (no reparse flag)
};

// Locates name (backslashes or slashes, leading ones skipped) beneath the directory base.
// Returns 1 with *target filled, its directory open, also when the last component does not
// exist; 0 with the last error: ERROR_INVALID_PARAMETER for a null or empty argument,
// ERROR_PATH_NOT_FOUND when base or a directory on the way is missing or no directory,
// ERROR_ACCESS_DENIED when the directory lies outside base or the last component is missing,
// ".", "..", holds a colon (a stream or a drive) or names a device, ERROR_INVALID_NAME when it
// ends in a dot or a blank (the system would drop them and name another file) or is no UTF-8,
// ERROR_FILENAME_EXCED_RANGE for a path that does not fit. Release with PlatBeneathRelease.
int PlatBeneathLocate(const char *base, const char *name, BENEATHTARGET *target);

// Closes the directory a located target holds; a target never located (directory null) is fine.
void PlatBeneathRelease(BENEATHTARGET *target);

// The final path of the open file or directory handle (a HANDLE), in the system's form and in
// UTF-8: without the "\\?\" prefix, a share as "\\server\share". 0 with the last error.
int PlatBeneathFinalPath(void *handle, char *path, uint32_t size);

// Whether the final path path is base itself or lies below it, without regard to ASCII case.
bool PlatBeneathIsInside(const char *base, const char *path);

// Whether the open handle (a HANDLE) is the file named as target's last component in its held
// directory itself, and not what a link in that place leads to: its final path is the
// directory's final path and that name.
bool PlatBeneathIsOwnEntry(const BENEATHTARGET *target, void *handle);
