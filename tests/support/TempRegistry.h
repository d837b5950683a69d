// A registry of its own for one test, both hives empty at the start and gone when the test ends.
// Each system keeps its registry its own way, so each has its own version, with these members in
// common:
//   Exists()  whether anything has been written to either hive since the start or Clear();
//   Clear()   empties both hives;
//   Base()    a temporary directory of the test's own beside the registry.
// The Linux version adds the store's directory and hive files (Dir, MachineHive, UserHive).
#pragma once
#ifdef _WIN32
#include "tests/support/win32/TempRegistry.h"
#else
#include "tests/support/posix/TempRegistry.h"
#endif
