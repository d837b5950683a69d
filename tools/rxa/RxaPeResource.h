// The resources of a Windows program, read from the bytes of its file: the stager built for
// Windows carries its key as a real resource, which only the program's resource directory
// names (in UTF-16), so rxa finds it there the way the system's loader does once it has mapped
// the program. The DOS header leads to the PE header, its resource data directory to the
// section that holds the directory tree (type, then name, then language), and a leaf's data
// entry to the resource's bytes by their address in memory.
//
// The file is untrusted input: every offset and size is checked against the file and against
// the resource section before it is followed, the walk takes each directory once and goes no
// deeper than the tree's three levels, and nothing is read past the bytes given. Nothing here
// keeps state or takes a lock.
#pragma once
#include <stdint.h>

#include <vector>

#include "tools/rxa/RxaWriter.h"

// True when bytes begin as a Windows program does, with the DOS header's "MZ": such a stub is
// read as a PE image, and its damage is reported as such.
bool RxaPeIsImage(const RXABYTES &bytes);

// The data of every resource of the image whose type is the id type and whose name is name
// (ASCII, matched without regard to ASCII case, as the loader matches names), one for each of
// its languages in the directory's order, into *found (cleared first). An image without such a
// resource, or without resources at all, gives true with *found empty. False, with *found empty
// and *error (may be null) holding ERROR_INVALID_DATA and "is a damaged PE image: WHAT", when
// a header, a directory or name on the way, or a found resource's data lies outside the file
// or its section, or when the directory leads back into itself.
bool RxaPeResourceData(const RXABYTES &image, uint32_t type, const char *name,
                       std::vector<RXABYTES> *found, RXAERROR *error);
