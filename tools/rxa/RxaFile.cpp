// Whole-file reads, atomic writes and directories made with their parents, over rxa's own
// system calls (RxaSystem.h), with failures in the system's error numbers so that rxa reports
// them in the same words as the library.
#include "tools/rxa/RxaFile.h"

#include <errno.h>

#include "platform/PlatError.h"
#include "tools/rxa/RxaSystem.h"

namespace {

// A failure of the tools' file layer in rxa's terms: the system's error number and the step.
bool FailTool(RXAERROR *error, const TOOLFILEERROR &failure) {
  const char *text = ToolFileStepText(failure.step);
  if (failure.errnoValue) return RxaFailErrno(error, failure.errnoValue, text);
  return RxaFail(error, failure.code, text);
}

TOOLFILEKIND KindOf(bool program) { return program ? TOOL_FILE_PROGRAM : TOOL_FILE_PLAIN; }

}  // namespace

bool RxaFail(RXAERROR *error, uint32_t code, const std::string &text) {
  if (error) {
    error->code = code;
    error->text = text;
  }
  return false;
}

bool RxaFailErrno(RXAERROR *error, int errnoValue, const std::string &text) {
  return RxaFail(error, PlatErrorFromErrno(errnoValue), text);
}

bool RxaFileRead(const std::string &path, RXABYTES *data, RXAERROR *error) {
  data->clear();
  int fd = -1;
  uint32_t code = 0;
  if (!RxaOpenRead(path, &fd, &code)) return RxaFail(error, code, "cannot be opened");
  RXAPATHINFO info;
  if (!RxaOpenInfo(fd, &info, &code)) {
    RxaClose(fd);
    return RxaFail(error, code, "cannot be measured");
  }
  if (info.kind == RXA_PATH_DIRECTORY) {
    RxaClose(fd);
    return RxaFailErrno(error, EISDIR, "is a directory");
  }
  if (info.kind == RXA_PATH_FILE && info.size > 0xFFFFFFFFull) {
    RxaClose(fd);
    return RxaFail(error, ERROR_NOT_SUPPORTED, "is 4 GiB or more, more than an archive holds");
  }
  // A pipe or device tells no size, so the loop reads until the end whatever the size said.
  if (info.kind == RXA_PATH_FILE) data->reserve((size_t)info.size);
  uint8_t chunk[65536];
  for (;;) {
    size_t got = 0;
    if (!RxaReadSome(fd, chunk, sizeof chunk, &got, &code)) {
      RxaClose(fd);
      data->clear();
      return RxaFail(error, code, "cannot be read");
    }
    if (got == 0) break;
    if ((uint64_t)data->size() + got > 0xFFFFFFFFull) {
      RxaClose(fd);
      data->clear();
      return RxaFail(error, ERROR_NOT_SUPPORTED, "is 4 GiB or more, more than an archive holds");
    }
    data->insert(data->end(), chunk, chunk + got);
  }
  RxaClose(fd);
  return true;
}

bool RxaFileWriteAtomic(const std::string &path, const void *data, size_t size, RXAERROR *error,
                        bool program) {
  if (path.empty() || (!data && size > 0)) {
    return RxaFail(error, ERROR_INVALID_PARAMETER, "no file or no data");
  }
  TOOLFILEERROR failure;
  return ToolFileWrite(path, "rxa", data, size, KindOf(program), true, &failure) ||
         FailTool(error, failure);
}

bool RxaOutputCreate(const std::string &out, bool program, TOOLOUTFILE *file, RXAERROR *error) {
  TOOLFILEERROR failure;
  return ToolOutputCreate(out, "rxa", KindOf(program), file, &failure) || FailTool(error, failure);
}

bool RxaOutputWriteAt(const TOOLOUTFILE &file, uint64_t offset, const void *data, size_t size,
                      RXAERROR *error) {
  TOOLFILEERROR failure;
  return ToolOutputWriteAt(file, offset, data, size, &failure) || FailTool(error, failure);
}

bool RxaOutputFinish(TOOLOUTFILE *file, const std::string &out, bool ok, RXAERROR *error) {
  TOOLFILEERROR failure;
  if (ToolOutputFinish(file, out, ok, true, &failure)) return true;
  // A failure before this call keeps its own line.
  return ok ? FailTool(error, failure) : false;
}

bool RxaMakeDirectories(const std::string &path, RXAERROR *error) {
  if (path.empty()) return true;
  RXAPATHINFO info;
  uint32_t code = 0;
  if (RxaPathInfo(path, &info, &code)) {
    if (info.kind == RXA_PATH_DIRECTORY) return true;
    return RxaFailErrno(error, ENOTDIR, "\"" + path + "\" is in the way of a directory");
  }
  const size_t slash = path.find_last_of(RXA_PATH_SEPARATORS);
  if (slash != std::string::npos && slash > 0 &&
      !RxaMakeDirectories(path.substr(0, slash), error)) {
    return false;
  }
  if (!RxaMakeDirectory(path, &code)) {
    return RxaFail(error, code, "the directory \"" + path + "\" cannot be made");
  }
  return true;
}
