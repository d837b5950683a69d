// The work of one run, between the log's header and its result: read where the game is, write
// the updater's settings, and run the script of the archive carried by the stager's own program.
#pragma once
#include <stdint.h>

// Returns nonzero when every step succeeded; each failure has left its line in the run log.
// installDir (size bytes, at least PLAT_MAX_PATH) receives the installation directory in the
// system's form once it is read, and stays empty when it could not be (a null or smaller buffer:
// 0 with ERROR_INVALID_PARAMETER, nothing logged).
int PrepareUpdate(char *installDir, uint32_t size);
