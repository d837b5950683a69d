// What both backends' directory commands beneath a base (PlatBeneath.h) share: the name they
// act on, and the steps of a creation, one directory of the name at a time. Not for use
// outside platform/.
#pragma once
#include <stdint.h>

// name without its leading and trailing backslashes and slashes, into out (size bytes), the
// separators between components kept as they are. 1, or 0 with the last error:
// ERROR_INVALID_PARAMETER for a null or empty name, ERROR_FILENAME_EXCED_RANGE when it does not
// fit, ERROR_ACCESS_DENIED for separators only (the base itself) and when its last component is
// "." or "..", which names a directory already there under another name.
int PlatBeneathDirectoryName(const char *name, char *out, uint32_t size);

// The end of the next step of a creation in name (as PlatBeneathDirectoryName gives it): the
// length of the prefix that ends with the first component after from that is neither "." nor
// "..", or 0 when there is none. A step names one directory, those before it made already.
uint32_t PlatBeneathNextStep(const char *name, uint32_t from);
