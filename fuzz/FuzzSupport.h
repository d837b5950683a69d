// What the fuzz targets share: the process set up so that the library's last-resort reactions
// stay inside the run, an archive file whose bytes are the input, a cursor over the input's
// bytes, and a scratch directory of the build's own.
//
// The library answers damaged compressed data with the fatal report, which ends the process.
// For a fuzzer that is an expected outcome, not a crash: the report gets a box that answers at
// once and a terminate hook that returns for that one code. Every other report (running out of
// memory, say) still ends the run as a finding, through abort(). Harness code, like the tests,
// so it uses the standard library and the system's headers.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kiln/archive/KArchive.h"
#include "kiln/err/KErr.h"
#include "kiln/err/KErrFatalInternal.h"
#include "platform/PlatMessageBox.h"

namespace fuzz {

inline int AnswerOk(const char *, const char *, uint32_t) {
  return PLAT_IDOK;
}

inline void EndOnlyForCorruptData(uint32_t code, uint32_t exitCode) {
  if (code == KILN_ERROR_FILE_CORRUPT) return;
  fprintf(stderr, "fatal report of code 0x%08x (exit code %u): not an outcome of bad input\n", code,
          exitCode);
  abort();
}

// The build's scratch directory for the fuzzers (made on first need).
inline std::string ScratchDir() {
  std::error_code error;
  std::filesystem::create_directories(KILN_FUZZ_TMP, error);
  if (error) {
    fprintf(stderr, "cannot make %s: %s\n", KILN_FUZZ_TMP, error.message().c_str());
    abort();
  }
  return KILN_FUZZ_TMP;
}

// Once per process, before the library is used: a registry store of nobody's (reading never
// creates it, so the user's is never touched), the answering box, the terminate hook, and the
// stager's I/O error mode, in which a failed read of an archive is a failed call.
inline void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string registry = std::string(KILN_FUZZ_TMP) + "/no-registry";
  setenv("KILN_REGISTRY", registry.c_str(), 1);
  PlatSetMessageBox(AnswerOk);
  KErrFatalSetTerminateHook(EndOnlyForCorruptData);
  KArchiveSetIoErrorMode(KFILE_IOERR_FAIL, nullptr);
}

// A file that holds the current input, for the library's path-based open. A memory file named
// through /proc/self/fd costs no disk; where that cannot be had, a file in the scratch
// directory does the same.
struct INPUTFILE {
  int fd = -1;
  std::string path;  // in the system's form, as KArchiveOpen takes it

  void Open(const char *label) {
    fd = memfd_create(label, MFD_CLOEXEC);
    std::string native;
    if (fd >= 0) {
      native = "/proc/self/fd/" + std::to_string(fd);
    } else {
      native = ScratchDir() + "/" + label + "-XXXXXX";
      fd = mkstemp(native.data());
      if (fd < 0) {
        perror("mkstemp");
        abort();
      }
    }
    path = native;
    for (char &c : path) {
      if (c == '/') c = '\\';
    }
  }

  // Replaces the file's bytes with size bytes at data.
  void Write(const uint8_t *data, size_t size) {
    if (ftruncate(fd, 0) != 0) abort();
    size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(fd, data + done, size - done, (off_t)done);
      if (n <= 0) abort();
      done += (size_t)n;
    }
  }
};

// A harness's own check: when condition is false, a line naming what failed, then the end of the
// run as a finding.
inline void Check(bool condition, const char *what, const std::string &detail) {
  if (condition) return;
  fprintf(stderr, "%s: %s\n", what, detail.c_str());
  abort();
}

// A native path in the system's form (backslashes), as the library and the stager take it.
inline std::string SystemForm(const std::string &native) {
  std::string text = native;
  for (char &c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// Writes size bytes to a new file at path, whole, or ends the run.
inline void WriteFile(const std::string &path, const void *data, size_t size) {
  FILE *out = fopen(path.c_str(), "wb");
  Check(out && fwrite(data, 1, size, out) == size && fclose(out) == 0, "cannot write", path);
}

// The end of a harness's sandbox: its archive closed (when open) and its directory removed with
// everything in it.
inline void CloseAndRemove(ARCHIVEREC **archive, const std::string &directory) {
  if (*archive) KArchiveClose(*archive);
  *archive = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

// True when the first n bytes of a and b agree; empty ranges (null pointers among them) always do.
inline bool SameBytes(const void *a, const void *b, size_t n) {
  return n == 0 || memcmp(a, b, n) == 0;
}

// Takes values from the input's front; past its end every value is 0.
struct CURSOR {
  const uint8_t *data;
  size_t size;
  size_t at = 0;

  CURSOR(const uint8_t *bytes, size_t count) : data(bytes), size(count) {}
  uint32_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Le(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= Byte() << (8 * i);
    return value;
  }
  const uint8_t *Rest() const { return data + (at < size ? at : size); }
  size_t RestSize() const { return at < size ? size - at : 0; }
};

}  // namespace fuzz
