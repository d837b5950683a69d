// What both backends' replacement writes (posix/ and win32/PlatFileReplace.cpp) share: the check
// of PlatFileReplaceBegin's arguments and the split of a full path name into the directory that
// is taken as it is and the last component that follows the rules. Not for use outside
// platform/.
#pragma once
#include <stddef.h>

// PlatFileReplaceBegin's arguments: a name that is not empty, and a base that is null or not
// empty. Returns 1, or 0 with ERROR_INVALID_PARAMETER.
int PlatFileReplaceCheckArguments(const char *base, const char *name);

// Splits the full path name of a replacement without a base. The directory part goes into
// directory (size bytes): "." for a bare name, the root's separator kept for "\name", the
// separators before the last component dropped otherwise. *last points into name at the last
// component, which is empty when name ends in a separator. Returns 1, or 0 with
// ERROR_FILENAME_EXCED_RANGE when the directory part does not fit.
int PlatFileReplaceSplitName(const char *name, char *directory, size_t size, const char **last);
