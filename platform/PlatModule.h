// The program's own module: the counterpart of a module handle, which names whose resources
// (PlatResource.h) and message table (PlatMessage.h) a lookup reads.
#pragma once

typedef const void *PLATMODULE;

// The running program's own module (never null).
PLATMODULE PlatModuleSelf(void);
