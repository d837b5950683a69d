// The stager's program: one run in a fixed order, then the library's shutdown. The system's
// entry point is the platform's (platform/PlatEntry.h), which calls PlatProgramMain. It takes no
// arguments: a first one that asks for help (--help, -h, -? or /?) or --version prints and ends
// before anything of a run, so that a user who asks a patch what it is never applies it; any
// other argument is ignored, since programs that start a patch may give it arguments of their
// own. Exit code 1 for a failed run; 0 for a success (with or without warnings), for help and
// --version, and when another stager or the updater was found running, which writes nothing at
// all. A run started from a terminal ends with one line on standard error that names the
// installation directory and the patch (stager/RunSummary.h).
#include <stdio.h>
#include <string.h>

#include "kiln/archive/KArchive.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/util/KStr.h"
#include "platform/PlatConsole.h"
#include "platform/PlatEntry.h"
#include "platform/PlatFile.h"
#include "platform/PlatInterrupt.h"
#include "platform/PlatProcess.h"
#include "stager/InstanceGuard.h"
#include "stager/PrepareUpdate.h"
#include "stager/RunLog.h"
#include "stager/RunSummary.h"
#include "script/Version.h"

namespace {

const char kHelp[] =
    "Usage: %s [--help | -h | -? | /? | --version]\n"
    "\n"
    "A patch for Vorgath: the stager with a signed archive behind it. Run without\n"
    "arguments, it finds the game through the registry (HKLM\\Software\\Quenlin\n"
    "Entertainment\\Archives: VorgathInstall, VorgathCD), verifies its archive, runs\n"
    "the archive's script stager.lst into the installation directory, starts the\n"
    "programs the script names (else QXUPDATE.EXE there) and writes stager.log\n"
    "beside itself. A failed run shows the error dialog; without a display, its\n"
    "text, the log's errors and warnings and the log's path go to standard error.\n"
    "It ends at once when another stager or the updater runs.\n"
    "\n"
    "--help, -h, -?, /?\n"
    "           print this and end; nothing is patched.\n"
    "--version  prints the version and build date and ends; nothing is patched.\n"
    "Any other argument is ignored.\n"
    "\n"
    "Exit status: 0 done (also with warnings, or when another instance runs),\n"
    "1 the run failed (the log says why).\n";

// The name the user typed, without its directories, for the usage line: after the last slash
// or backslash (the system's separator, which a path under Windows gives).
const char *ProgramName(int argc, char **argv) {
  if (argc < 1 || !argv[0] || !argv[0][0]) return "stager";
  const char *name = argv[0];
  for (const char *at = argv[0]; *at; ++at) {
    if ((*at == '/' || *at == '\\') && at[1]) name = at + 1;
  }
  return name;
}

// Whether argument asks for the usage: the long option, its short forms and the system's own.
bool AsksForHelp(const char *argument) {
  static const char *const kWords[] = {"--help", "-h", "-?", "/?"};
  for (const char *word : kWords) {
    if (strcmp(argument, word) == 0) return true;
  }
  return false;
}

// Shows the answer to a question of the command line where the user reads it (standard output,
// or on Windows without one the starter's console or a message box); the exit code.
int Answer(const char *text) {
  int shown = 0;
  if (!PlatShowText("Quenlin Stager", text, &shown)) return 1;
  if (shown) return 0;
  fputs(text, stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int PlatProgramMain(int argc, char **argv) {
  // Answered before the instance check, the registry and the log: asking is not running.
  if (argc > 1 && AsksForHelp(argv[1])) {
    char help[sizeof kHelp + 256];
    KStrFormat(help, sizeof help, kHelp, ProgramName(argc, argv));
    return Answer(help);
  }
  if (argc > 1 && strcmp(argv[1], "--version") == 0) {
    return Answer(STAGER_VERSION_LINE("Quenlin Stager") "\n");
  }

  // Conditions such as a write past the file-size limit come back to the call as failures to
  // log, never as the end of the process.
  PlatSetErrorMode(PLAT_SEM_FAILCRITICALERRORS);
  // A failed read of the archive comes back to the script as a failure to log, never as a retry
  // prompt or the fatal report.
  KArchiveSetIoErrorMode(KFILE_IOERR_FAIL, nullptr);

  // From here a SIGTERM, SIGHUP or Ctrl-C stops the run at its next line rather than the
  // process, so that no temporary file stays behind and the log says so.
  PlatInterruptWatch();

  int failed = 0;
  if (!CheckOtherInstances()) {
    WriteLogHeader();
    char installDir[PLAT_MAX_PATH];
    failed = !PrepareUpdate(installDir, sizeof installDir);
    // Read before the result line, which clears the flag.
    const int warned = !LogIsClean();
    FinishRun(failed);
    ReportRunSummary(installDir, failed, warned);
  }

  // The memory manager goes last: the other two free what they hold through it. The log and the
  // launch queue are empty by now, so their exit handlers, which run after this, free nothing.
  KArchiveShutdown();
  KErrShutdown();
  KMemShutdown();
  return failed ? 1 : 0;
}
