// The report of resource handles left open at shutdown, behind a switch of its own: a copy of
// "Debug Memory" read on the first report and kept for the rest of the process.
#include "kiln/err/KErr.h"
#include "kiln/err/KErrFatalInternal.h"
#include "kiln/util/KReg.h"

namespace {

int32_t g_switch = -1;  // -1 until read

}  // namespace

int KErrReportHandleLeak(const char *kind) {
  if (g_switch < 0) {
    uint32_t value = 0;
    g_switch = KRegGetNumber("Internal", "Debug Memory", 0, &value) && value != 0;
  }
  if (!g_switch) return 0;
  return KErrShowFatal(KILN_ERROR_HANDLE_LEAK, kind, -3, nullptr, 1, 1);
}

void KErrHandleLeakForgetSwitch(void) {
  g_switch = -1;
}
