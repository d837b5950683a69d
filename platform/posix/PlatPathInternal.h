// What the POSIX file code shares with the path code: the native form of a system path and the
// code for a name that was not found.
#pragma once
#include <stdint.h>

// Sets ERROR_PATH_NOT_FOUND when the directory holding nativePath is missing, else
// ERROR_FILE_NOT_FOUND; returns the code it set.
uint32_t PlatSetNotFound(const char *nativePath);
