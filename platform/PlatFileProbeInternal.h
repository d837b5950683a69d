// What the portable wording of a file's holders (PlatFileHolder.cpp) asks of each backend. Not
// for use outside platform/.
#pragma once
#include <stdint.h>

#include "platform/PlatFileProbe.h"

// The programs that hold the file at path (the system's form) open, as the system knows them:
// fills up to capacity holders and returns how many it filled, 0 when it names nobody.
uint32_t PlatFileSystemHolders(const char *path, PLATFILEHOLDER *holders, uint32_t capacity);
