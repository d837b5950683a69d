// The end-to-end fixture of the system the tests are built for: StagerRun, with the same calls
// on both (SetInstall, BuildPatch, Run, AfterHeader, Value, Tool, UpdaterMark, At), so that the
// cases that do not depend on the system are written once.
#pragma once
#ifdef _WIN32
#include "tests/support/win32/StagerRunSupport.h"
#else
#include "tests/support/posix/StagerRunSupport.h"
#endif
