// Module handles as the Windows backend hands them to the system: the resource lookup
// (PlatResource.cpp), the message lookup (PlatMessage.cpp) and the dialog manager's templates and
// icons all pass a caller's PLATMODULE to calls that read the module's headers through it. Not
// for use outside platform/win32/.
//
// It brings in <windows.h>: include it LAST, in place of PlatWindows.h.
#pragma once

#include "platform/PlatModule.h"

#include "platform/win32/PlatWindows.h"

// The system's handle for module: the program's own for null, else module itself when it is a
// module of the process. Null with ERROR_INVALID_HANDLE for any other pointer, which must not
// reach the system. Defined in PlatResource.cpp.
HMODULE PlatSystemModule(PLATMODULE module);

// Whether a table set for a test (PlatResourceSetTable) stands in for module: then its entries,
// in the layouts of the Linux build, are module's resources, rather than the module's own in the
// system's forms. Defined in PlatResource.cpp.
bool PlatResourceTableStandsIn(PLATMODULE module);
