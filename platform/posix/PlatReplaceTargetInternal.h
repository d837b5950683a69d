// The rules a replacement write applies to the target its lookup found, in one place for the
// write itself (PlatFileReplace.cpp) and for the probe that answers for it beforehand
// (PlatFileProbe.h), so that both give the same code. Not for use outside platform/posix.
#pragma once
#include <stdint.h>

#include "platform/posix/PlatBeneathInternal.h"

// Checks target (a lookup's result; a link in the last place is there only when it was not to
// be followed) against PlatFileReplace.h's rules, and with PLAT_REPLACE_EXCLUSIVE takes the
// exclusive lock on an existing file: 1 with *held the locked descriptor, which the caller
// closes (-1 when none was taken: no file, a link, no flag); 0 with the last error
// (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, or the open's code) and *held -1.
int PlatReplaceTargetAccept(const BENEATHTARGET *target, uint32_t flags, int *held);
