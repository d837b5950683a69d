// The few file and terminal calls of rxa that each system makes its own way: measuring a path,
// reading an input file, making a directory, and telling a terminal (a file is put in place
// through the tools' file layer, tools/common/ToolFile.h). rxa takes its paths as the
// user gives them (native paths, not the system's backslash form), so these sit beside the tool
// rather than in the platform layer, whose paths are the stager's. One file per system
// (RxaSystemPosix.cpp, RxaSystemWin32.cpp) implements them; CMake picks it.
//
// A file is a C runtime descriptor on both systems, so that the key library can sign the
// archive through it. Failures give the system's error number (on Linux errno through
// PlatErrorFromErrno) in *code, or in error->code with the step that failed in error->text.
// Nothing here keeps state or takes a lock.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "tools/rxa/RxaTypes.h"

// The characters that end a directory's name in a path.
extern const char RXA_PATH_SEPARATORS[];

enum RXAPATHKIND { RXA_PATH_FILE, RXA_PATH_DIRECTORY, RXA_PATH_OTHER };

struct RXAPATHINFO {
  RXAPATHKIND kind = RXA_PATH_OTHER;
  uint64_t size = 0;  // the size of a file; of anything else, what the system tells
};

// What path names, following links. False with *code when it cannot be measured.
bool RxaPathInfo(const std::string &path, RXAPATHINFO *info, uint32_t *code);

// True when both paths name one existing file, however they are spelled.
bool RxaSameFile(const std::string &a, const std::string &b);

// Makes the one directory path; a name that exists already counts as made, since another
// process may make the same directory at the same time (the caller has looked before).
bool RxaMakeDirectory(const std::string &path, uint32_t *code);

// Opens path for reading into *fd (not inherited by programs that rxa starts).
bool RxaOpenRead(const std::string &path, int *fd, uint32_t *code);

// True when path itself is a link (a symbolic link; on Windows any reparse point, a junction
// too), not followed; false when it is anything else or nothing.
bool RxaPathIsLink(const std::string &path);

// What the open fd is.
bool RxaOpenInfo(int fd, RXAPATHINFO *info, uint32_t *code);

// Opens the existing file path for reading and writing in place into *fd (not inherited), for
// `rxa sign`, which rewrites a few bytes of a patch.
bool RxaOpenReadWrite(const std::string &path, int *fd, uint32_t *code);

// Writes size bytes of data at offset of fd, all of them or fails.
bool RxaWriteAt(int fd, uint64_t offset, const void *data, size_t size, uint32_t *code);

// Reads size bytes at offset of fd into buffer, all of them or fails (ERROR_HANDLE_EOF when
// the file ends first).
bool RxaReadAt(int fd, uint64_t offset, void *buffer, size_t size, uint32_t *code);

// Flushes what was written through fd to the disk.
bool RxaFlush(int fd, uint32_t *code);

// Reads up to size bytes of fd into buffer; *got is 0 at the end of the file.
bool RxaReadSome(int fd, void *buffer, size_t size, size_t *got, uint32_t *code);

void RxaClose(int fd);

// Opens path as a C runtime stream (mode as for fopen); null with errno set on failure.
FILE *RxaOpenStream(const std::string &path, const char *mode);

// Makes *argc and *argv the program's arguments in UTF-8, the form of every path rxa takes: on
// Linux they are already the bytes given; on Windows they come from the system's wide command
// line, split by the C runtime's rules (the ANSI ones would hold '?' for a name outside the
// code page). Left as they are when that fails.
void RxaProgramArguments(int *argc, char ***argv);

// True when standard error is a terminal (a console on Windows).
bool RxaErrorIsTerminal();

// Standard output takes bytes as they are, so that a file written to it arrives unchanged.
void RxaOutputBinary();
