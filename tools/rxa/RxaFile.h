// Whole-file reads and writes for rxa: the inputs of a build, and the archives and extracted
// files it writes. A write goes through a temporary file beside its target that replaces the
// target only when every byte is out, so that a failed run leaves the old file or none.
//
// Results are true on success; on failure false with *error (may be null) holding the system
// error number of the failed call (on Linux its errno through PlatErrorFromErrno) and the step
// that failed, worded to follow the file's name ("cannot be opened").
#pragma once
#include <stdint.h>

#include <string>

#include "tools/common/ToolFile.h"
#include "tools/rxa/RxaWriter.h"

// Reads the file at path (a native path) whole into *data. A file of 4 GiB or more, which no
// archive can hold, fails with ERROR_NOT_SUPPORTED before anything is read.
bool RxaFileRead(const std::string &path, RXABYTES *data, RXAERROR *error);

// Writes size bytes of data as the file at path: into a new temporary file in the same
// directory, flushed to the disk, then renamed over path. Where the system has modes, the file
// gets the mode a new file gets (0666 less the umask), or a program the mode of a new program
// (0777 less the umask).
bool RxaFileWriteAtomic(const std::string &path, const void *data, size_t size, RXAERROR *error,
                        bool program = false);

// An archive being written (ToolFile.h): a new temporary beside out with the mode of a new file
// or, with program, of a new program, written at explicit offsets and moved over out when
// RxaOutputFinish is given ok (otherwise removed). Failures in the system's error numbers.
bool RxaOutputCreate(const std::string &out, bool program, TOOLOUTFILE *file, RXAERROR *error);
bool RxaOutputWriteAt(const TOOLOUTFILE &file, uint64_t offset, const void *data, size_t size,
                      RXAERROR *error);
bool RxaOutputFinish(TOOLOUTFILE *file, const std::string &out, bool ok, RXAERROR *error);

// Makes the directory path and each missing parent (mode 0777 less the umask where the system
// has modes); an existing directory is fine.
bool RxaMakeDirectories(const std::string &path, RXAERROR *error);
