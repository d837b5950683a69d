// What the tools' file layer does the same on both systems (ToolFile.h).
#include "tools/common/ToolFile.h"

const char *ToolFileStepText(TOOLFILESTEP step) {
  switch (step) {
    case TOOL_STEP_CREATE: return "cannot be made (its temporary file)";
    case TOOL_STEP_MODE: return "cannot be given its mode";
    case TOOL_STEP_WRITE: return "cannot be written";
    case TOOL_STEP_FLUSH: return "cannot be flushed to the disk";
    case TOOL_STEP_PLACE: return "cannot be put in place";
  }
  return "cannot be written";
}

bool ToolFileWrite(const std::string &path, const char *tag, const void *data, size_t size,
                   TOOLFILEKIND kind, bool replace, TOOLFILEERROR *error) {
  TOOLOUTFILE file;
  if (!ToolOutputCreate(path, tag, kind, &file, error)) return false;
  const bool written = ToolOutputWriteAt(file, 0, data, size, error);
  return ToolOutputFinish(&file, path, written, replace, error);
}
