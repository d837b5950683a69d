// rxa show: what a patch will do when the stager runs it, found without running it. The verdict
// comes from the library's own check against the key the stub in front carries, the script's
// lines, words, commands and names from the rules the stager runs it by (script/ScriptRules.h),
// so that what show says is what the run does. With --install the
// installation directory is looked at as it is now: the stager makes no directories, and a
// missing one is better seen here than in the run's log.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kiln/archive/KArchive.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/util/KStr.h"
#include "platform/PlatError.h"
#include "script/ScriptRules.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaStubKey.h"
#include "tools/rxa/RxaSystem.h"

namespace {

namespace fs = std::filesystem;

const char kShowHelp[] =
    "Usage: rxa show PATCH [--key BLOB] [--install DIR]\n"
    "\n"
    "Prints what the stager will do with PATCH, without doing it: the signature check's verdict\n"
    "(see rxa verify) against the key built into the stager program in front of the archive;\n"
    "whether the patch carries an Authenticode signature (the certificate table that signing\n"
    "a Windows program appends; whether its chain holds is osslsigncode verify's to say);\n"
    "then each line of the script stager.lst with what it does: Delete and Execute name a file\n"
    "in the installation directory, Extract also the file's size in the archive. A line the\n"
    "stager refuses is named with the reason, and the lines behind it are not reached; so is\n"
    "an Extract whose name the archive does not hold. Then the lines refused, the names missing\n"
    "from the archive, and whether the updater QXUPDATE.EXE is started (it is when the script\n"
    "has no Execute line).\n"
    "\n"
    "  --key BLOB     check the signature against the public-key blob BLOB (NAME.pub of rxa\n"
    "                 keygen) instead of the stub's key\n"
    "  --install DIR  the installation directory: each line also says whether its target\n"
    "                 exists now and whether the target's directory does (an Extract into a\n"
    "                 missing directory logs \"unable to create file\"; the stager creates no\n"
    "                 directories), and names are judged by their join with DIR\n"
    "\n"
    "Exit status: 0 when the stager would carry out every line of the script and start its\n"
    "programs; 1 otherwise (an archive that is not verified, no script, a refused line, a name\n"
    "missing from the archive, and with --install a missing directory or program to start);\n"
    "2 wrong usage.\n";

const char kUpdater[] = "QXUPDATE.EXE";

// The path under root of a backslash name as the stager's platform finds it: each part as
// spelled when it exists, else the one entry that matches it without regard to case. *found
// tells whether the whole path exists.
std::string FindBeneath(const std::string &root, const std::string &name, bool *found) {
  // Paths are UTF-8 on both systems; u8path says so to the library on Windows.
  fs::path path = fs::u8path(root);
  *found = true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    std::error_code ignored;
    if (*found && !fs::exists(path / fs::u8path(part), ignored)) {
      bool matched = false;
      for (fs::directory_iterator it(path, ignored), last; !ignored && it != last;
           it.increment(ignored)) {
        const std::string entry = it->path().filename().u8string();
        if (RxaSameName(entry, part)) {
          path /= fs::u8path(entry);
          matched = true;
          break;
        }
      }
      if (matched) continue;
      *found = false;
    }
    path /= fs::u8path(part);
  }
  return path.u8string();
}

// What --install says of a target: whether it exists, and whether its directory does.
struct PLACE {
  bool exists = false;
  bool dirExists = false;
  std::string dir;  // the directory's backslash name, "" for the installation directory
};

PLACE Look(const std::string &install, const std::string &name) {
  PLACE place;
  std::string relative = name.substr(std::min(name.size(), name.find_first_not_of("\\/")));
  const size_t slash = relative.find_last_of("\\/");
  place.dir = slash == std::string::npos ? "" : relative.substr(0, slash);
  bool found = false;
  const std::string dir = FindBeneath(install, place.dir, &found);
  std::error_code ignored;
  place.dirExists = found && fs::is_directory(fs::u8path(dir), ignored);
  FindBeneath(install, relative, &found);
  place.exists = found;
  return place;
}

std::string DirWords(const PLACE &place) {
  if (place.dir.empty()) return "";
  return place.dirExists ? "; its directory exists"
                         : "; its directory " + Quoted(place.dir) + " is missing";
}

// What show has found of the script's run so far.
struct SHOWSTATE {
  bool installGiven = false;
  std::string install;       // --install's directory
  size_t installLength = 0;  // its length as the stager counts it; 0 without --install
  std::vector<std::string> refused, missing;
  std::set<std::string> extracted;  // lower-case names the script writes
  std::vector<std::string> programs;
  uint32_t stoppedAt = 0;  // the line the stager stops at, 0 when none
  bool whole = true;       // every line carried out and every program started
};

// Prints the signature check's verdict against blob (none without a key; stubProblem says why
// the stub's key could not be read) and whether the file carries an Authenticode signature.
// Returns the verdict.
uint32_t PrintVerdict(ARCHIVEREC *archive, const std::string &patch, const std::string &blob,
                      const std::string &keyWords, const std::string &stubProblem) {
  uint32_t verdict = KARCHIVE_AUTH_NO_VERDICT;
  if (blob.empty()) {
    if (!stubProblem.empty()) {
      printf("verdict   none: the stager program in front of the archive %s (give --key)\n",
             stubProblem.c_str());
    } else {
      printf("verdict   none: no stager program in front of the archive carries a key (give "
             "--key)\n");
    }
  } else {
    KArchiveAuthenticateWithKey(archive, blob.data(), (uint32_t)blob.size(), &verdict);
    const char *name = AuthName(verdict);
    printf("verdict   %s, %s%s\n", name ? name : "(an unknown result)", keyWords.c_str(),
           verdict == KARCHIVE_AUTH_VERIFIED ? "" : ": the stager runs none of the script");
  }
  // Whether the file carries the signature Windows checks on a download; whether its chain
  // holds is for a tool of that signature to say.
  RXAVIEW view;
  RXAERROR viewError;
  if (RxaInspect(patch, &view, &viewError)) {
    const uint64_t archiveEnd = (uint64_t)view.headerOffset + view.header.archiveSize;
    if (view.certificateSize == 0) {
      printf("Authenticode signature: absent\n");
    } else if (view.certificateOffset >= archiveEnd) {
      printf("Authenticode signature: present\n");
    } else {
      printf("Authenticode signature: present, but in front of the archive, which it does not "
             "cover\n");
    }
  }
  return verdict;
}

// Prints one line of the script (number is its line in the text) and what the stager does
// with it, and adds that to *state.
void ShowLine(ARCHIVEREC *archive, const std::string &line, uint32_t number, SHOWSTATE *state) {
  const char *rest = line.c_str();
  char command[SCRIPT_COMMAND_WORD_SIZE];
  if (!NextArgument(&rest, command, sizeof command)) return;
  printf("line %-4u %s\n", number, line.c_str());
  // Lines behind the one the stager stops at are judged all the same, so that one look
  // shows every line to mend.
  const char *lead = state->stoppedAt ? "          not reached; " : "          ";
  const SCRIPTCOMMAND kind = ScriptCommandOf(command);
  const bool isDelete = kind == SCRIPT_DELETE;
  const bool isExtract = kind == SCRIPT_EXTRACT;
  std::string why;
  char argument[PLAT_MAX_PATH];
  if (kind == SCRIPT_UNKNOWN) {
    why = "an unknown command";
  } else if (!NextArgument(&rest, argument, sizeof argument)) {
    why = "no name follows the command";
  } else {
    char reason[128];
    ScriptNameRefusal(argument, KStrLength(argument), (uint32_t)state->installLength, reason,
                      sizeof reason);
    why = reason;
  }
  if (!why.empty()) {
    printf("%srefused: %s; the script stops here\n", lead, why.c_str());
    state->refused.push_back("line " + std::to_string(number) + " (" + why + ")");
    if (!state->stoppedAt) state->stoppedAt = number;
    return;
  }
  const bool installGiven = state->installGiven;
  const std::string name = argument;
  std::string lower = name.substr(name.find_first_not_of("\\/"));
  for (char &c : lower) c = c == '/' ? '\\' : (char)tolower((unsigned char)c);
  PLACE place;
  if (installGiven) place = Look(state->install, name);
  const std::string now = place.exists ? "exists now" : "missing now";
  if (isDelete) {
    printf("%sdeletes %s%s\n", lead, name.c_str(),
           installGiven ? (" (" + now + (place.exists ? "" : ": a warning in the log") + ")").c_str()
                        : "");
    state->extracted.erase(lower);
  } else if (isExtract) {
    FILEREC *file = nullptr;
    if (!KArchiveOpenFile(archive, name.c_str(), 0, &file)) {
      printf("%sthe archive does not hold %s; the script stops here\n", lead, name.c_str());
      state->missing.push_back(name + " (line " + std::to_string(number) + ")");
      if (!state->stoppedAt) state->stoppedAt = number;
      return;
    }
    const uint32_t size = KArchiveGetFileSize(file, nullptr);
    KArchiveCloseFile(file);
    std::string words = "writes " + name + ", " + std::to_string(size) + " bytes from the archive";
    if (installGiven) {
      words += " (" + now + DirWords(place) + ")";
      if (!place.dirExists) {
        words += "; the run logs \"unable to create file\" and goes on";
        state->whole = false;
      }
    }
    printf("%s%s\n", lead, words.c_str());
    if (!installGiven || place.dirExists) state->extracted.insert(lower);
  } else {
    const bool there = place.exists || state->extracted.count(lower);
    std::string words = "starts " + name + " once the script has run";
    if (installGiven) {
      words += " (" + now + (place.exists || !state->extracted.count(lower) ? "" : "; the script "
                                                                              "extracts it") + ")";
      if (!there) {
        words += "; it cannot be started";
        state->whole = false;
      }
    }
    printf("%s%s\n", lead, words.c_str());
    state->programs.push_back(name);
  }
}

// Prints the lines refused, the names missing, whether the updater starts and the result.
void PrintOutcome(uint32_t verdict, SHOWSTATE *state) {
  auto list = [](const std::vector<std::string> &items) {
    std::string text;
    for (const std::string &item : items) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? std::string("none") : text;
  };
  printf("refused   %s\n", list(state->refused).c_str());
  printf("missing   %s\n", list(state->missing).c_str());
  if (state->stoppedAt || verdict != KARCHIVE_AUTH_VERIFIED) {
    printf("updater   not started: the run fails before it\n");
  } else if (!state->programs.empty()) {
    printf("updater   not started: the script names its programs with Execute\n");
  } else {
    std::string words = std::string("started: ") + kUpdater + " in the installation directory";
    if (state->installGiven) {
      PLACE place = Look(state->install, kUpdater);
      std::string lower = kUpdater;
      for (char &c : lower) c = (char)tolower((unsigned char)c);
      const bool there = place.exists || state->extracted.count(lower);
      words += there ? "" : " (missing now; it cannot be started)";
      if (!there) state->whole = false;
    }
    printf("updater   %s\n", words.c_str());
  }
  if (state->stoppedAt) state->whole = false;
  if (state->stoppedAt) {
    printf("result    the stager stops at line %u and fails\n", state->stoppedAt);
  } else if (verdict != KARCHIVE_AUTH_VERIFIED) {
    printf("result    the stager does not run the script\n");
  } else {
    printf("result    the stager runs the whole script%s\n",
           state->whole ? "" : ", but not every line or program does its work");
  }
}

}  // namespace

int Show(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"--key", "--install"}, {}, &args, &problem)) {
    return Usage(problem.c_str(), kShowHelp);
  }
  if (args.help) return Help(kShowHelp);
  if (args.operands.size() != 1) return Usage("show takes one PATCH", kShowHelp);
  std::string keyPath;
  SHOWSTATE state;
  bool keyGiven = false;
  for (const auto &option : args.options) {
    if (option.first == "--key") {
      keyPath = option.second;
      keyGiven = true;
    } else {
      state.install = option.second;
      state.installGiven = true;
    }
  }
  if (keyGiven && keyPath.empty()) return Usage("--key takes a key file", kShowHelp);
  if (state.installGiven && state.install.empty()) {
    return Usage("--install takes a directory", kShowHelp);
  }
  const std::string &patch = args.operands[0];
  std::error_code ignored;
  if (state.installGiven && !fs::is_directory(fs::u8path(state.install), ignored)) {
    return Failed("installation directory " + Quoted(state.install), "is not a directory",
                  ERROR_DIRECTORY);
  }

  std::string blob;
  std::string keyWords;
  if (keyGiven) {
    KKEYERROR error;
    if (!KkeyFileRead(keyPath, &blob, &error) ||
        !KkeyBlobCheck(reinterpret_cast<const uint8_t *>(blob.data()), blob.size(), &error)) {
      return KeyFailed("key " + Quoted(keyPath), error);
    }
    keyWords = "against the key " + Quoted(keyPath);
  }
  ARCHIVEREC *archive = OpenArchive(patch);
  if (!archive) return kExitFailed;
  std::string stubProblem;  // why the stub's key cannot be read, when it is not simply absent
  if (!keyGiven) {
    // The stub is what the library found in front of the archive it opened.
    RXAERROR error;
    if (!RxaPatchStubKey(patch, &blob, &error)) {
      stubProblem = error.text;
    } else if (!blob.empty()) {
      keyWords = "against the key built into the stub";
    }
  }
  const uint32_t verdict = PrintVerdict(archive, patch, blob, keyWords, stubProblem);
  state.whole = verdict == KARCHIVE_AUTH_VERIFIED;

  char *script = nullptr;
  if (!KArchiveLoadFile(archive, "stager.lst", (void **)&script, nullptr, 1, 0, nullptr)) {
    printf("script    none: the archive holds no stager.lst (%s), so the stager runs nothing\n",
           CodeText(KErrGetCode()).c_str());
    printf("result    the stager does not run\n");
    KArchiveClose(archive);
    fflush(stdout);
    return kExitFailed;
  }

  state.installLength = state.installGiven ? RxaInstallLength(state.install) : 0;
  uint32_t lineNumber = 1;
  // The script ends at its first NUL, as the stager's copy of it does.
  for (const char *at = script; *at != '\0';) {
    const char *next = nullptr;
    uint32_t lineFeeds = 0;
    const std::string line(at, ScriptLineSplit(at, &next, &lineFeeds));
    ShowLine(archive, line, lineNumber, &state);
    lineNumber += lineFeeds;
    at = next ? next : at + line.size();
  }
  KMemFree(script, "rxa", __LINE__, 0);
  KArchiveClose(archive);

  PrintOutcome(verdict, &state);
  if (fflush(stdout) != 0) return kExitFailed;
  return state.whole ? kExitOk : kExitFailed;
}
