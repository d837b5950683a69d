// Where the stager's own program lies: the path from the system (or from the test seam), and the
// log line a failure leaves in the run log.
#include "stager/ExecutablePath.h"

#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "stager/ErrorText.h"
#include "stager/PathText.h"
#include "stager/RunLog.h"

namespace {

EXECUTABLEPATHFN s_executablePath = nullptr;

}  // namespace

void SetExecutablePathFunction(EXECUTABLEPATHFN source) {
  s_executablePath = source;
}

int GetExecutableName(char *buffer, uint32_t size) {
  if (buffer && size) buffer[0] = '\0';
  uint32_t length = 0;
  if (!buffer || size == 0) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
  } else {
    length = s_executablePath ? s_executablePath(buffer, size) : PlatPathExecutable(buffer, size);
  }
  if (length == 0) {
    if (buffer && size) buffer[0] = '\0';
    LogPrintf("ERROR: Unable to get executable name\n%s\n\n", LastErrorText());
    return 0;
  }
  return 1;
}

int GetExecutableDir(char *buffer, uint32_t size) {
  if (!GetExecutableName(buffer, size)) return 0;
  return CutFileName(buffer);
}
