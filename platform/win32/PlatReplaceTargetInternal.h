// The rules a replacement write applies to the target it located, in one place for the write
// itself (PlatFileReplace.cpp) and for the probe that answers for it beforehand
// (PlatFileProbe.h), so that both give the same code. Not for use outside platform/win32.
#pragma once
#include <stdint.h>

#include "platform/win32/PlatBeneathInternal.h"

// Checks the target located in where against PlatFileReplace.h's rules. A link in the last
// place is followed when flags hold PLAT_REPLACE_FOLLOW_LINK: its target's place is located and
// held in through (which must come in unheld, its directory null, and is released by the
// caller in any case). With PLAT_REPLACE_EXCLUSIVE the file is opened without sharing: 1 with
// *held that handle (a HANDLE, the caller closes it; null when none was opened); 0 with the
// last error (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ...) and *held null.
int PlatReplaceTargetAccept(BENEATHTARGET *where, BENEATHTARGET *through, uint32_t flags,
                            void **held);
