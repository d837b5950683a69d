// The work of one run, between the log's header and its result: read where the game is, write
// the updater's settings, and run the script of the archive carried by the stager's own program.
#pragma once

// Returns nonzero when every step succeeded; each failure has left its line in the run log.
int PrepareUpdate(void);
