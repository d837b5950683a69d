// The check pass on arbitrary whole scripts (ScriptCheckRun), against the run it foresees: an
// installation directory of its own under the build's scratch directory, laid out afresh for
// every input with a few files and directories, and a patch archive built once with rxa's
// writer beside it, opened for each input.
//
// What must hold: the pass changes nothing (the sandbox reads the same before and after), gives
// its memory back, and writes to the log exactly when it foresees a failure. Then the script
// runs line by line as a run carries it out, from the same directory: in this sandbox nothing
// can fail that the pass cannot see (no other program holds a file, the file system has room,
// the archive is whole), so a failure the pass foresees is the run's; with g_bothWays also the
// other way round, and the last line it logs is the line the failing run logs last.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatFile.h"
#include "script/ScriptCheck.h"
#include "stager/ErrorText.h"
#include "stager/RunLog.h"
#include "stager/Script.h"
#include "tools/rxa/RxaWriter.h"

namespace {

using fuzz::Check;

std::string g_sandbox;             // native
std::string g_install;             // native
char g_installDir[PLAT_MAX_PATH];  // the system's form, fully resolved, as a run gives it
ARCHIVEREC *g_archive = nullptr;
// Whether a run's failure that the pass did not foresee is a finding (KILN_FUZZ_BOTH_WAYS=1),
// and the last lines of the two are compared then too. A run may meet failures that no pass can
// foresee (the disk changing under it), so by default only a failure foreseen must be the run's;
// the stricter form is for a session that works on the pass itself.
bool g_bothWays = false;

RXAINPUT Input(const char *name, const std::string &text, uint8_t method) {
  RXAINPUT input;
  input.name = name;
  input.data.assign(text.begin(), text.end());
  input.method = method;
  return input;
}

void BuildArchive(const std::string &path) {
  std::vector<RXAINPUT> inputs = {
      Input("stager.lst", "Extract readme.txt\r\n", 0),
      Input("readme.txt", std::string(5000, 'r') + "the end\n", 1),
      Input("game.exe", std::string(700, 'g'), 0),
      Input("data\\notes.txt", "notes", 0),
      Input("data\\maps\\one.map", std::string(300, 'm'), 0),
  };
  RXABYTES bytes;
  RXAERROR error;
  Check(RxaBuild(inputs, {}, &bytes, &error), "cannot build the archive", error.text);
  fuzz::WriteFile(path, bytes.data(), bytes.size());
}

void RemoveSandbox() {
  fuzz::CloseAndRemove(&g_archive, g_sandbox);
}

// The installation directory as every input finds it: a file the script may delete or
// replace, a directory with a file, an empty one, and a file where a directory may be asked.
void LayOutInstallation() {
  std::error_code error;
  std::filesystem::remove_all(g_install, error);
  Check(!error, "cannot empty the installation directory", g_install);
  std::filesystem::create_directories(g_install + "/data/maps");
  std::filesystem::create_directories(g_install + "/empty");
  for (const char *name : {"old.txt", "game.exe", "data/notes.txt", "maps"}) {
    FILE *file = fopen((g_install + "/" + name).c_str(), "wb");
    Check(file && fputs(name, file) >= 0 && fclose(file) == 0, "cannot lay out", name);
  }
}

// Every entry of the sandbox with its kind and size: what "nothing changed" compares.
std::map<std::string, uintmax_t> Listing() {
  std::map<std::string, uintmax_t> listing;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(g_sandbox)) {
    std::error_code error;
    uintmax_t size = entry.is_regular_file(error) ? entry.file_size(error) : UINTMAX_MAX;
    listing[entry.path().string()] = size;
  }
  return listing;
}

// The log's last line, its line break left out.
std::string LastLogLine() {
  char *copy = LogCopyText();
  std::string text = copy;
  LogFreeCopy(copy);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t at = text.find_last_of('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  const char *bothWays = getenv("KILN_FUZZ_BOTH_WAYS");
  g_bothWays = bothWays && strcmp(bothWays, "1") == 0;
  std::string pattern = fuzz::ScratchDir() + "/check-XXXXXX";
  Check(mkdtemp(pattern.data()) != nullptr, "cannot make the sandbox", pattern);
  g_sandbox = pattern;
  g_install = g_sandbox + "/inst";
  atexit(RemoveSandbox);
  LayOutInstallation();
  Check(PlatPathFull(fuzz::SystemForm(g_install).c_str(), g_installDir, sizeof g_installDir) > 0,
        "cannot resolve the installation directory", g_install);
  BuildArchive(g_sandbox + "/patch.rxa");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The script as the stager loads it: the text with one zero byte behind it.
  std::vector<char> script(data, data + size);
  script.push_back('\0');
  const std::string text(script.data());
  LayOutInstallation();
  // Opened for each input: the leak checker does not look into the memory manager's regions, so
  // what an archive kept open across inputs holds from malloc would look lost to it.
  Check(KArchiveOpen(fuzz::SystemForm(g_sandbox + "/patch.rxa").c_str(), 0, 0, &g_archive) == 1,
        "cannot open the archive", g_sandbox);

  const std::map<std::string, uintmax_t> before = Listing();
  KMEMSTATS memory;
  KMemGetStats(&memory);
  const uint64_t inUse = memory.inUse;
  LogReset();
  static const SCRIPTCHECKLOG kLog = {LogPrintf, ErrorCodeText};
  const int foreseen = !ScriptCheckRun(script.data(), g_installDir, g_archive, &kLog);
  Check(Listing() == before, "the check changed the sandbox", text);
  Check(std::string(script.data()) == text, "the check wrote into the script", text);
  Check(LogIsClean() == !foreseen, "the log was written against the verdict", text);
  const std::string checkLine = foreseen ? LastLogLine() : std::string();
  LogReset();  // the log's storage is the manager's too
  KMemGetStats(&memory);
  Check(memory.inUse == inUse, "the check kept memory", std::to_string(memory.inUse - inUse));

  ScriptSetRunState(g_installDir, g_archive);
  int failed = 0;
  char *cursor = script.data();
  while (cursor && !failed) failed = !ExecuteScriptLine(&cursor);
  ScriptSetRunState(nullptr, nullptr);
  const std::string lines = "\n  the check: " + checkLine + "\n  the run: " + LastLogLine();
  Check(failed || !foreseen, "the check foresaw a failure the run did not have", text + lines);
  Check(!failed || foreseen || !g_bothWays, "the run failed where the check foresaw nothing", text + lines);
  // An unforeseen failure may come before the foreseen one (see g_bothWays), and then the lines
  // differ.
  if (failed && foreseen && g_bothWays) Check(LastLogLine() == checkLine, "the check's last line is not the run's", checkLine);
  LogReset();
  KArchiveClose(g_archive);
  g_archive = nullptr;
  return 0;
}
