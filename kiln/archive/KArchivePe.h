// The one part of a Windows program that the archive's header search reads: the certificate
// table of a signed program. Signing a patch appends that table behind everything else the file
// holds, so behind the archive; the search then accepts an archive whose end is followed by
// exactly that table. Only the headers on the way to the table's data directory entry are read,
// each field checked before the next read depends on it. Nothing here keeps state or locks.
#pragma once
#include <stdint.h>

// Reads up to size bytes at offset of the file into buffer, *got how many came (fewer at the
// file's end); 1 on success, 0 when the read failed (its code the last error).
typedef int (*KARCHIVEPEREADFN)(void *context, uint64_t offset, void *buffer, uint32_t size,
                                uint32_t *got);

// The file offset and size of the certificate table that data directory entry 4 (the security
// directory) of the PE image in the file names, into *offset and *size: 0 and 0 for an image
// without one, and for a file that is no PE image ("MZ", the header e_lfanew names with its
// "PE\0\0", an optional header of magic 0x10B or 0x20B that holds at least five directories).
// Returns 0 only when a read failed, with its code as the last error.
int KArchivePeCertificateTable(KARCHIVEPEREADFN read, void *context, uint32_t *offset,
                               uint32_t *size);

// 1 when the bytes from archiveEnd to fileSize are exactly the certificate table at offset and
// size: a table of some bytes that starts at archiveEnd rounded up to 8, as signing places it,
// and ends at the file's end; else 0.
int KArchivePeTableFollows(uint64_t archiveEnd, uint64_t fileSize, uint32_t offset,
                           uint32_t size);
