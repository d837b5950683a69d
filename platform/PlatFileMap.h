// Read-only mappings of whole files: a file mapping and its view on Windows, mmap on Linux. A
// view stays valid after the file is closed, until PlatFileUnmap.
#pragma once
#include <stdint.h>

#include "platform/PlatFile.h"

// Maps the whole of file read-only: *view receives its first byte, *size its length. Returns 0
// with the platform's code when it cannot (an empty file cannot be mapped: ERROR_FILE_INVALID).
// Unmap with PlatFileUnmap.
int PlatFileMapRead(PLATFILE file, const void **view, uint64_t *size);

// Releases a mapping made by PlatFileMapRead.
void PlatFileUnmap(const void *view, uint64_t size);
