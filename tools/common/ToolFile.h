// How the tools (kmc, kkey, rxa) put a file in place: written whole into a new temporary file
// beside its target, flushed to the disk, then renamed over the target (or, where nothing may
// be replaced, moved onto a free name only), so that a failed run leaves the old file or none.
// One file per system (ToolFilePosix.cpp, ToolFileWin32.cpp) makes the calls; CMake picks it.
// The Linux side uses the C library alone, since kmc and kkey run before the platform layer is
// built; the Windows side takes UTF-8 names to the system's wide calls.
//
// A temporary is a C runtime descriptor on both systems, so that a caller can read it back
// through one (rxa signs the archive it wrote that way). Every call that can fail returns true
// on success, else false with *error (may be null) naming the step that failed and the cause.
// Nothing here keeps state or takes a lock.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

// What the file is for: a secret file (a private key) is private from its creation on; a
// program gets the mode of a new program (0777 less the umask), any other file that of a new
// file (0666 less the umask). Windows has no modes: a file takes its directory's permissions.
enum TOOLFILEKIND { TOOL_FILE_PLAIN, TOOL_FILE_SECRET, TOOL_FILE_PROGRAM };

// The step that failed.
enum TOOLFILESTEP {
  TOOL_STEP_CREATE,  // making the temporary
  TOOL_STEP_MODE,    // giving it its mode
  TOOL_STEP_WRITE,   // writing it, or closing it
  TOOL_STEP_FLUSH,   // flushing it to the disk
  TOOL_STEP_PLACE,   // renaming or moving it onto the target
};

struct TOOLFILEERROR {
  TOOLFILESTEP step = TOOL_STEP_CREATE;
  int errnoValue = 0;     // Linux: the failed call's errno
  uint32_t code = 0;      // Windows: the system's error number (0 on Linux)
  std::string file;       // the file the step failed on: the temporary, or the target to place
};

// The step in words that follow a file's name: "cannot be made (its temporary file)", "cannot be
// given its mode", "cannot be written", "cannot be flushed to the disk", "cannot be put in place".
const char *ToolFileStepText(TOOLFILESTEP step);

// A temporary being written beside its target.
struct TOOLOUTFILE {
  int fd = -1;
  std::string temporary;
};

// Makes a new temporary beside path, named after path and tag (the tool's name) so that a file
// left by a killed run says whose it is, open for reading and writing, not inherited by
// programs that the tool starts, with the mode of kind.
bool ToolOutputCreate(const std::string &path, const char *tag, TOOLFILEKIND kind,
                      TOOLOUTFILE *file, TOOLFILEERROR *error);

// Writes size bytes of data at offset of the temporary.
bool ToolOutputWriteAt(const TOOLOUTFILE &file, uint64_t offset, const void *data, size_t size,
                       TOOLFILEERROR *error);

// Ends the temporary: when ok, flushes it, closes it and puts it at path, over an existing file
// with replace, else only onto a free name (an existing path fails with EEXIST on Linux,
// ERROR_ALREADY_EXISTS or ERROR_FILE_EXISTS on Windows, and is left as it is). The temporary is
// removed when anything failed, before or here. Returns whether path now holds the file; *error
// is set only by a step that failed in this call (with ok false, nothing is).
bool ToolOutputFinish(TOOLOUTFILE *file, const std::string &path, bool ok, bool replace,
                      TOOLFILEERROR *error);

// The three in one: size bytes of data as the file at path (ToolFile.cpp).
bool ToolFileWrite(const std::string &path, const char *tag, const void *data, size_t size,
                   TOOLFILEKIND kind, bool replace, TOOLFILEERROR *error);

// Whether anything (a link included, not followed) has the name path.
bool ToolPathExists(const std::string &path);

// Removes the file at path; a failure is not reported, since the callers remove only what they
// have just written and are already failing for another reason.
void ToolPathRemove(const std::string &path);
