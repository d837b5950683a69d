// Read-only mappings of files: a file mapping and its view on Windows, mmap on Linux. A view of
// the whole file, or of a range of it where the address space has no room for the whole (a
// 32-bit process and a file of a gigabyte or more). A view stays valid after the file is
// closed, until PlatFileUnmap.
#pragma once
#include <stdint.h>

#include "platform/PlatFile.h"

// Maps the whole of file read-only: *view receives its first byte, *size its length. Returns 0
// with the platform's code when it cannot (an empty file cannot be mapped: ERROR_FILE_INVALID;
// no room for the whole in the address space: ERROR_NOT_ENOUGH_MEMORY). Unmap with
// PlatFileUnmap(*view, *size).
int PlatFileMapRead(PLATFILE file, const void **view, uint64_t *size);

// What the offset of a view of a range must be a multiple of: the allocation granularity on
// Windows (64 KiB), the page size on Linux.
uint32_t PlatFileMapGranularity(void);

// Maps length bytes of file from offset on, read-only: *view receives the byte at offset.
// offset must be a multiple of PlatFileMapGranularity and the range must lie wholly in the
// file, else 0 with ERROR_INVALID_PARAMETER; 0 with the platform's code when it cannot map.
// Unmap with PlatFileUnmap(*view, length).
int PlatFileMapReadAt(PLATFILE file, uint64_t offset, uint32_t length, const void **view);

// Releases a view made by PlatFileMapRead or PlatFileMapReadAt; size is the length it maps.
void PlatFileUnmap(const void *view, uint64_t size);
