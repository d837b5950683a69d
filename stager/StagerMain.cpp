// The stager's entry point: one run in a fixed order, then the library's shutdown. It takes no
// arguments. Exit code 1 for a failed run; 0 for a success (with or without warnings) and when
// another stager or the updater was found running, which writes nothing at all.
#include "kiln/archive/KArchive.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatProcess.h"
#include "stager/InstanceGuard.h"
#include "stager/PrepareUpdate.h"
#include "stager/RunLog.h"

int main(void) {
  // Conditions such as a write past the file-size limit come back to the call as failures to
  // log, never as the end of the process.
  PlatSetErrorMode(PLAT_SEM_FAILCRITICALERRORS);
  // A failed read of the archive comes back to the script as a failure to log, never as a retry
  // prompt or the fatal report.
  KArchiveSetIoErrorMode(KFILE_IOERR_FAIL, nullptr);

  int failed = 0;
  if (!CheckOtherInstances()) {
    WriteLogHeader();
    failed = !PrepareUpdate();
    FinishRun(failed);
  }

  // The memory manager goes last: the other two free what they hold through it. The log and the
  // launch queue are empty by now, so their exit handlers, which run after this, free nothing.
  KArchiveShutdown();
  KErrShutdown();
  KMemShutdown();
  return failed ? 1 : 0;
}
