// rxa show: what a patch will do when the stager runs it, found without running it. The verdict
// comes from the library's own check against the key the stub in front carries, the script's
// lines, words, commands and names from the rules the stager runs it by (script/ScriptRules.h),
// so that what show says is what the run does. With --install the installation directory is
// looked at as it is now, with what the script's earlier lines make and remove there.
//
// Show judges the whole patch first (the verdict, each line, the outcome) and then prints it,
// as lines of text or, with --json, as one JSON document of the same findings.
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
#include "tools/rxa/RxaJson.h"
#include "tools/rxa/RxaSignature.h"
#include "tools/rxa/RxaStubKey.h"
#include "tools/rxa/RxaSystem.h"

namespace {

namespace fs = std::filesystem;

const char kShowHelp[] =
    "Usage: rxa show PATCH [--key KEY.pub] [--install DIR] [--json]\n"
    "\n"
    "Prints what the stager will do with PATCH, without doing it: the signature check's verdict\n"
    "(see rxa verify) against the key built into the stager program in front of the archive,\n"
    "with \"(reserved for signing, not signed yet)\" beside it for a patch that rxa sign has\n"
    "still to sign; whether the patch carries an Authenticode signature (the certificate table\n"
    "that signing a Windows program appends; whether its chain holds is osslsigncode verify's\n"
    "to say); then each line of the script stager.lst with what it does: Delete and Execute\n"
    "name a file in the installation directory, Extract also the file's size in the archive,\n"
    "MakeDir and RemoveDir a directory there. A line the stager refuses is named with the\n"
    "reason, and the lines behind it are not reached; so is an Extract whose name the archive\n"
    "does not hold. Then the lines refused, the names missing from the archive, and whether\n"
    "the updater QXUPDATE.EXE is started (it is when the script has no Execute line).\n"
    "\n"
    "  --key KEY.pub  check the signature against the public-key blob KEY.pub (of rxa\n"
    "                 keygen) instead of the stub's key\n"
    "  --install DIR  the installation directory: each line also says whether its target\n"
    "                 exists now and whether the target's directory does, or an earlier\n"
    "                 MakeDir makes it (an Extract into a missing directory logs \"unable to\n"
    "                 create file\"; a MakeDir over a file fails the run; a RemoveDir of a\n"
    "                 missing directory only warns), and names are judged by their join with\n"
    "                 DIR\n"
    "  --json         print one JSON document instead (its members are in the manual page)\n"
    "\n"
    "Exit status: 0 when the stager would carry out every line of the script and start its\n"
    "programs; 1 otherwise (an archive that is not verified, no script, a refused line, a name\n"
    "missing from the archive, and with --install a missing directory or program to start or a\n"
    "directory that cannot be made); 2 wrong usage.\n";

const char kUpdater[] = "QXUPDATE.EXE";

std::string Lower(std::string text) {
  for (char &c : text) c = c == '/' ? '\\' : (char)tolower((unsigned char)c);
  return text;
}

// FindBeneath without its guard.
std::string FindPath(const std::string &root, const std::string &name, bool *found) {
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

// The path under root of a backslash name as the stager's platform finds it: each part as
// spelled when it exists, else the one entry that matches it without regard to case. *found
// tells whether the whole path exists; a name that is no path on this system (bytes that are
// not UTF-8, on Windows) is not found.
std::string FindBeneath(const std::string &root, const std::string &name, bool *found) {
  try {
    return FindPath(root, name, found);
  } catch (const std::exception &) {
    *found = false;
    return root;
  }
}

// Whether path (UTF-8) names a directory; false for a path the system cannot take.
bool IsDirectoryPath(const std::string &path) {
  std::error_code ignored;
  try {
    return fs::is_directory(fs::u8path(path), ignored);
  } catch (const std::exception &) {
    return false;
  }
}

// name without its leading separators, and its directory part ("" for the installation
// directory itself).
std::string Relative(const std::string &name) {
  return name.substr(std::min(name.size(), name.find_first_not_of("\\/")));
}

std::string DirectoryOf(const std::string &relative) {
  const size_t slash = relative.find_last_of("\\/");
  return slash == std::string::npos ? "" : relative.substr(0, slash);
}

// What --install says of a target: whether it exists (and is a directory), and whether its
// directory does.
struct PLACE {
  bool exists = false;
  bool isDirectory = false;
  bool dirExists = false;
  std::string dir;  // the directory's backslash name, "" for the installation directory
};

PLACE Look(const std::string &install, const std::string &name) {
  PLACE place;
  const std::string relative = Relative(name);
  place.dir = DirectoryOf(relative);
  bool found = false;
  const std::string dir = FindBeneath(install, place.dir, &found);
  place.dirExists = found && IsDirectoryPath(dir);
  const std::string target = FindBeneath(install, relative, &found);
  place.exists = found;
  place.isDirectory = found && IsDirectoryPath(target);
  return place;
}

// The first part of name, from the top, that exists beneath install as something other than a
// directory, or "": what stands in the way of a MakeDir.
std::string FileInTheWay(const std::string &install, const std::string &name) {
  const std::string relative = Relative(name);
  for (size_t end = 0; end != std::string::npos;) {
    end = relative.find_first_of("\\/", end + 1);
    const std::string part = relative.substr(0, end);
    bool found = false;
    const std::string path = FindBeneath(install, part, &found);
    if (!found) return "";
    if (!IsDirectoryPath(path)) return part;
  }
  return "";
}

// One line of the script as show judges it: what the text prints after the line, and the
// findings the JSON holds.
struct SHOWLINE {
  uint32_t number = 0;
  std::string text;
  SCRIPTCOMMAND kind = SCRIPT_UNKNOWN;
  bool named = false;  // a name follows the command word
  std::string name;
  bool reached = true;
  const char *outcome = "done";  // done, warning, refused, missing, fails, cannot-start
  std::string reason;            // for every outcome but done
  bool sized = false;            // an Extract the archive holds, of size bytes
  uint32_t size = 0;
  bool looked = false;  // --install: exists (and for an Extract the directory's) hold
  bool exists = false;
  bool isDirectory = false;
  bool hasDirectory = false;
  bool dirExists = false;
  bool dirMade = false;  // an earlier MakeDir makes the directory
  std::string dir;
  std::string says;  // the text after the line's lead
};

// The signature check's verdict and what else show tells of the patch before its script.
struct VERDICT {
  bool checked = false;  // a key was at hand and the check was made
  uint32_t result = KARCHIVE_AUTH_NO_VERDICT;
  std::string keyWords;  // "against the key ..."
  bool keyGiven = false;
  std::string keyPath;
  std::string noKey;  // without a key: why ("no stager program ... carries a key")
  RXASIGNATURESTATE signature = RXA_SIGNATURE_ABSENT;
  const char *authenticode = nullptr;  // absent, present, in-front; null when not read
};

// What show has found of the script's run so far.
struct SHOWSTATE {
  bool installGiven = false;
  std::string install;       // --install's directory
  size_t installLength = 0;  // its length as the stager counts it; 0 without --install
  std::vector<SHOWLINE> lines;
  std::vector<std::pair<uint32_t, std::string>> refused;  // line, reason
  std::vector<std::pair<std::string, uint32_t>> missing;  // name, line
  std::set<std::string> extracted;  // lower-case names the script writes
  std::set<std::string> made;       // lower-case directories the script's MakeDir lines make
  std::vector<std::string> programs;
  uint32_t stoppedAt = 0;  // the line the stager stops at, 0 when none
  bool whole = true;       // every line carried out and every program started
  bool script = false;     // the archive holds stager.lst
  std::string noScript;    // why it does not
  bool updaterStarted = false;
  std::string updaterWords;
};

// The verdict against blob (none without a key; stubProblem says why the stub's key could not
// be read), the signature file's state and whether the file carries an Authenticode signature.
VERDICT Judge(ARCHIVEREC *archive, const std::string &patch, const std::string &blob,
              const std::string &keyWords, const std::string &stubProblem) {
  VERDICT verdict;
  verdict.keyWords = keyWords;
  if (blob.empty()) {
    verdict.noKey = stubProblem.empty()
                        ? "no stager program in front of the archive carries a key"
                        : "the stager program in front of the archive " + stubProblem;
  } else {
    verdict.checked = true;
    KArchiveAuthenticateWithKey(archive, blob.data(), (uint32_t)blob.size(), &verdict.result);
  }
  // Whether the file carries the signature Windows checks on a download; whether its chain
  // holds is for a tool of that signature to say.
  RXAVIEW view;
  RXAERROR viewError;
  if (RxaInspect(patch, &view, &viewError)) {
    const uint64_t archiveEnd = (uint64_t)view.headerOffset + view.header.archiveSize;
    verdict.authenticode = view.certificateSize == 0              ? "absent"
                           : view.certificateOffset >= archiveEnd ? "present"
                                                                  : "in-front";
    RXASIGNATUREFILE signature;
    if (RxaSignatureOf(patch, view, &signature, nullptr)) verdict.signature = signature.state;
  }
  return verdict;
}

// The stop at number, when none came before.
void Stop(SHOWSTATE *state, uint32_t number) {
  if (!state->stoppedAt) state->stoppedAt = number;
}

// What the stager does with an Extract line the archive holds.
void JudgeExtract(ARCHIVEREC *archive, SHOWLINE *line, SHOWSTATE *state) {
  FILEREC *file = nullptr;
  if (!KArchiveOpenFile(archive, line->name.c_str(), 0, &file)) {
    line->outcome = "missing";
    line->reason = "the archive does not hold " + line->name;
    line->says = line->reason + "; the script stops here";
    state->missing.push_back({line->name, line->number});
    Stop(state, line->number);
    return;
  }
  line->sized = true;
  line->size = KArchiveGetFileSize(file, nullptr);
  KArchiveCloseFile(file);
  line->says = "writes " + line->name + ", " + std::to_string(line->size) +
               " bytes from the archive";
  const std::string lower = Lower(Relative(line->name));
  if (state->installGiven) {
    const bool made = line->hasDirectory && state->made.count(Lower(line->dir)) != 0;
    line->dirMade = made;
    line->says += " (" + std::string(line->exists ? "exists now" : "missing now");
    if (line->hasDirectory) {
      line->says += line->dirExists ? "; its directory exists"
                    : made          ? "; the script makes its directory"
                                    : "; its directory " + Quoted(line->dir) + " is missing";
    }
    line->says += ")";
    if (!line->dirExists && !made) {
      line->outcome = "warning";
      line->reason = "its directory " + Quoted(line->dir) + " is missing";
      line->says += "; the run logs \"unable to create file\" and goes on";
      state->whole = false;
      return;
    }
  }
  state->extracted.insert(lower);
}

void JudgeMakeDir(SHOWLINE *line, SHOWSTATE *state) {
  line->says = "makes the directory " + line->name + ", with any parents it lacks";
  if (state->installGiven) {
    const std::string inTheWay = FileInTheWay(state->install, line->name);
    if (!inTheWay.empty()) {
      line->outcome = "fails";
      line->reason = Quoted(inTheWay) + " is a file, not a directory";
      line->says += " (" + line->reason + " now); the run fails here";
      Stop(state, line->number);
      return;
    }
    line->says += line->exists ? " (exists now)" : " (missing now)";
  }
  // Every parent is made too, so later lines find each of them.
  const std::string relative = Relative(line->name);
  for (size_t end = 0; end != std::string::npos;) {
    end = relative.find_first_of("\\/", end + 1);
    state->made.insert(Lower(relative.substr(0, end)));
  }
}

void JudgeRemoveDir(SHOWLINE *line, SHOWSTATE *state) {
  const std::string lower = Lower(Relative(line->name));
  line->says = "removes the directory " + line->name + " when it is empty";
  if (state->installGiven) {
    if (state->made.count(lower)) {
      line->says += " (the script makes it)";
    } else if (!line->exists) {
      line->outcome = "warning";
      line->reason = "it is missing now";
      line->says += " (missing now: a warning in the log)";
    } else if (!line->isDirectory) {
      line->outcome = "warning";
      line->reason = "it is a file, not a directory";
      line->says += " (a file now, not a directory: a warning in the log)";
    } else {
      line->says += " (exists now; a warning in the log if it is not empty by then)";
    }
  }
  state->made.erase(lower);
}

void JudgeDelete(SHOWLINE *line, SHOWSTATE *state) {
  line->says = "deletes " + line->name;
  if (state->installGiven) {
    line->says += line->exists ? " (exists now)" : " (missing now: a warning in the log)";
    if (!line->exists) {
      line->outcome = "warning";
      line->reason = "it is missing now";
    }
  }
  state->extracted.erase(Lower(Relative(line->name)));
}

void JudgeExecute(SHOWLINE *line, SHOWSTATE *state) {
  const bool extracted = state->extracted.count(Lower(Relative(line->name))) != 0;
  line->says = "starts " + line->name + " once the script has run";
  if (state->installGiven) {
    line->says += " (" + std::string(line->exists ? "exists now" : "missing now") +
                  (line->exists || !extracted ? "" : "; the script extracts it") + ")";
    if (!line->exists && !extracted) {
      line->outcome = "cannot-start";
      line->reason = "it is missing now and the script does not extract it";
      line->says += "; it cannot be started";
      state->whole = false;
    }
  }
  state->programs.push_back(line->name);
}

// Judges one line of the script (number is its line in the text) and adds it to *state.
void JudgeLine(ARCHIVEREC *archive, const std::string &text, uint32_t number,
               SHOWSTATE *state) {
  const char *rest = text.c_str();
  char command[SCRIPT_COMMAND_WORD_SIZE];
  if (!NextArgument(&rest, command, sizeof command)) return;
  SHOWLINE line;
  line.number = number;
  line.text = text;
  // Lines behind the one the stager stops at are judged all the same, so that one look
  // shows every line to mend.
  line.reached = state->stoppedAt == 0;
  line.kind = ScriptCommandOf(command);
  char argument[PLAT_MAX_PATH];
  line.named = line.kind != SCRIPT_UNKNOWN && NextArgument(&rest, argument, sizeof argument);
  if (line.named) line.name = argument;
  std::string why;
  if (line.kind == SCRIPT_UNKNOWN) {
    why = "an unknown command";
  } else if (!line.named) {
    why = "no name follows the command";
  } else {
    char reason[128];
    ScriptNameRefusal(argument, KStrLength(argument), (uint32_t)state->installLength, reason,
                      sizeof reason);
    why = reason;
  }
  if (!why.empty()) {
    line.outcome = "refused";
    line.reason = why;
    line.says = "refused: " + why + "; the script stops here";
    state->refused.push_back({number, why});
    Stop(state, number);
    state->lines.push_back(line);
    return;
  }
  if (state->installGiven) {
    const PLACE place = Look(state->install, line.name);
    line.looked = true;
    line.exists = place.exists;
    line.isDirectory = place.isDirectory;
    line.hasDirectory = !place.dir.empty();
    line.dirExists = place.dirExists;
    line.dir = place.dir;
  }
  switch (line.kind) {
    case SCRIPT_DELETE: JudgeDelete(&line, state); break;
    case SCRIPT_EXTRACT: JudgeExtract(archive, &line, state); break;
    case SCRIPT_EXECUTE: JudgeExecute(&line, state); break;
    case SCRIPT_MAKEDIR: JudgeMakeDir(&line, state); break;
    case SCRIPT_REMOVEDIR: JudgeRemoveDir(&line, state); break;
    case SCRIPT_UNKNOWN: break;
  }
  state->lines.push_back(line);
}

// Whether the updater starts, and the outcome of the whole run.
void JudgeOutcome(const VERDICT &verdict, SHOWSTATE *state) {
  const bool verified = verdict.checked && verdict.result == KARCHIVE_AUTH_VERIFIED;
  if (state->stoppedAt || !verified) {
    state->updaterWords = "not started: the run fails before it";
  } else if (!state->programs.empty()) {
    state->updaterWords = "not started: the script names its programs with Execute";
  } else {
    state->updaterStarted = true;
    state->updaterWords = std::string("started: ") + kUpdater + " in the installation directory";
    if (state->installGiven) {
      const PLACE place = Look(state->install, kUpdater);
      const bool there = place.exists || state->extracted.count(Lower(kUpdater));
      if (!there) {
        state->updaterWords += " (missing now; it cannot be started)";
        state->whole = false;
      }
    }
  }
  if (state->stoppedAt || !verified) state->whole = false;
}

// The verdict's line of text.
void PrintVerdict(const VERDICT &verdict) {
  const std::string reserved =
      verdict.signature == RXA_SIGNATURE_RESERVED
          ? std::string(" (") + RxaSignatureWords(RXA_SIGNATURE_RESERVED) + ")"
          : "";
  if (!verdict.checked) {
    printf("verdict   none: %s (give --key)%s\n", verdict.noKey.c_str(),
           reserved.empty() ? "" : "; its signature file is reserved for signing, not signed yet");
  } else {
    const char *name = AuthName(verdict.result);
    printf("verdict   %s%s, %s%s\n", name ? name : "(an unknown result)", reserved.c_str(),
           verdict.keyWords.c_str(),
           verdict.result == KARCHIVE_AUTH_VERIFIED ? "" : ": the stager runs none of the script");
  }
  if (!verdict.authenticode) return;
  const std::string authenticode = verdict.authenticode;
  printf("Authenticode signature: %s\n",
         authenticode == "in-front"
             ? "present, but in front of the archive, which it does not cover"
             : authenticode.c_str());
}

void PrintText(const VERDICT &verdict, const SHOWSTATE &state) {
  PrintVerdict(verdict);
  if (!state.script) {
    printf("script    none: the archive holds no stager.lst (%s), so the stager runs nothing\n",
           state.noScript.c_str());
    printf("result    the stager does not run\n");
    return;
  }
  for (const SHOWLINE &line : state.lines) {
    printf("line %-4u %s\n", line.number, line.text.c_str());
    printf("          %s%s\n", line.reached ? "" : "not reached; ", line.says.c_str());
  }
  std::string refused, missing;
  for (const auto &item : state.refused) {
    refused += (refused.empty() ? "" : ", ") + std::string("line ") +
               std::to_string(item.first) + " (" + item.second + ")";
  }
  for (const auto &item : state.missing) {
    missing += (missing.empty() ? "" : ", ") + item.first + " (line " +
               std::to_string(item.second) + ")";
  }
  printf("refused   %s\n", refused.empty() ? "none" : refused.c_str());
  printf("missing   %s\n", missing.empty() ? "none" : missing.c_str());
  printf("updater   %s\n", state.updaterWords.c_str());
  if (state.stoppedAt) {
    printf("result    the stager stops at line %u and fails\n", state.stoppedAt);
  } else if (!verdict.checked || verdict.result != KARCHIVE_AUTH_VERIFIED) {
    printf("result    the stager does not run the script\n");
  } else {
    printf("result    the stager runs the whole script%s\n",
           state.whole ? "" : ", but not every line or program does its work");
  }
}

const char *CommandWord(SCRIPTCOMMAND kind) {
  switch (kind) {
    case SCRIPT_DELETE: return "Delete";
    case SCRIPT_EXTRACT: return "Extract";
    case SCRIPT_EXECUTE: return "Execute";
    case SCRIPT_MAKEDIR: return "MakeDir";
    case SCRIPT_REMOVEDIR: return "RemoveDir";
    case SCRIPT_UNKNOWN: break;
  }
  return nullptr;
}

void PutLine(RXAJSON *json, const SHOWLINE &line) {
  RxaJsonBeginObject(json);
  RxaJsonPutNumber(json, "line", line.number);
  RxaJsonName(json, "text", line.text);
  RxaJsonKey(json, "command");
  const char *word = CommandWord(line.kind);
  if (word) {
    RxaJsonString(json, word);
  } else {
    RxaJsonNull(json);
  }
  if (line.named) RxaJsonName(json, "name", line.name);
  RxaJsonPutBool(json, "reached", line.reached);
  RxaJsonPutString(json, "outcome", line.outcome);
  if (!line.reason.empty()) RxaJsonName(json, "reason", line.reason);
  if (line.sized) RxaJsonPutNumber(json, "size", line.size);
  if (line.looked) {
    RxaJsonPutBool(json, "exists", line.exists);
    if (line.kind == SCRIPT_EXTRACT) {
      RxaJsonName(json, "directory", line.dir);
      RxaJsonPutBool(json, "directory_exists", !line.hasDirectory || line.dirExists);
      RxaJsonPutBool(json, "directory_made", line.dirMade);
    }
  }
  RxaJsonName(json, "says", line.says);
  RxaJsonEndObject(json);
}

void PrintJson(const std::string &patch, const VERDICT &verdict, const SHOWSTATE &state) {
  RXAJSON json;
  RxaJsonBeginObject(&json);
  RxaJsonName(&json, "patch", patch);
  RxaJsonKey(&json, "verdict");
  RxaJsonBeginObject(&json);
  RxaJsonKey(&json, "result");
  const char *name = verdict.checked ? AuthName(verdict.result) : nullptr;
  if (name) {
    RxaJsonString(&json, name);
  } else {
    RxaJsonNull(&json);
  }
  RxaJsonKey(&json, "key");
  if (!verdict.checked) {
    RxaJsonNull(&json);
    RxaJsonName(&json, "reason", verdict.noKey);
  } else if (verdict.keyGiven) {
    RxaJsonString(&json, "file");
    RxaJsonName(&json, "key_file", verdict.keyPath);
  } else {
    RxaJsonString(&json, "stub");
  }
  RxaJsonPutString(&json, "signature", RxaSignatureKey(verdict.signature));
  RxaJsonEndObject(&json);
  RxaJsonKey(&json, "authenticode");
  if (verdict.authenticode) {
    RxaJsonString(&json, verdict.authenticode);
  } else {
    RxaJsonNull(&json);
  }
  RxaJsonPutBool(&json, "script", state.script);
  if (!state.script) RxaJsonName(&json, "script_reason", state.noScript);
  RxaJsonKey(&json, "lines");
  RxaJsonBeginArray(&json);
  for (const SHOWLINE &line : state.lines) PutLine(&json, line);
  RxaJsonEndArray(&json);
  RxaJsonKey(&json, "refused");
  RxaJsonBeginArray(&json);
  for (const auto &item : state.refused) {
    RxaJsonBeginObject(&json);
    RxaJsonPutNumber(&json, "line", item.first);
    RxaJsonName(&json, "reason", item.second);
    RxaJsonEndObject(&json);
  }
  RxaJsonEndArray(&json);
  RxaJsonKey(&json, "missing");
  RxaJsonBeginArray(&json);
  for (const auto &item : state.missing) {
    RxaJsonBeginObject(&json);
    RxaJsonName(&json, "name", item.first);
    RxaJsonPutNumber(&json, "line", item.second);
    RxaJsonEndObject(&json);
  }
  RxaJsonEndArray(&json);
  RxaJsonKey(&json, "updater");
  RxaJsonBeginObject(&json);
  RxaJsonPutBool(&json, "started", state.script && state.updaterStarted);
  RxaJsonName(&json, "says", state.script ? state.updaterWords : "the stager does not run");
  RxaJsonEndObject(&json);
  RxaJsonKey(&json, "stopped_at");
  if (state.stoppedAt) {
    RxaJsonNumber(&json, state.stoppedAt);
  } else {
    RxaJsonNull(&json);
  }
  const bool verified = verdict.checked && verdict.result == KARCHIVE_AUTH_VERIFIED;
  RxaJsonPutString(&json, "result", !state.script     ? "no-script"
                                    : state.stoppedAt ? "stops"
                                    : !verified       ? "not-verified"
                                    : state.whole     ? "whole"
                                                      : "gaps");
  RxaJsonEndObject(&json);
  printf("%s\n", json.text.c_str());
}

}  // namespace

int Show(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"--key", "--install"}, {"--json"}, &args, &problem)) {
    return Usage(problem.c_str(), kShowHelp);
  }
  if (args.help) return Help(kShowHelp);
  if (args.operands.size() != 1) return Usage("show takes one PATCH", kShowHelp);
  std::string keyPath;
  SHOWSTATE state;
  bool keyGiven = false, json = false;
  for (const auto &option : args.options) {
    if (option.first == "--key") {
      keyPath = option.second;
      keyGiven = true;
    } else if (option.first == "--json") {
      json = true;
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
  VERDICT verdict = Judge(archive, patch, blob, keyWords, stubProblem);
  verdict.keyGiven = keyGiven;
  verdict.keyPath = keyPath;

  char *script = nullptr;
  state.script = KArchiveLoadFile(archive, "stager.lst", (void **)&script, nullptr, 1, 0, nullptr);
  if (!state.script) {
    state.noScript = CodeText(KErrGetCode());
    state.whole = false;
  } else {
    state.installLength = state.installGiven ? RxaInstallLength(state.install) : 0;
    uint32_t lineNumber = 1;
    // The script ends at its first NUL, as the stager's copy of it does.
    for (const char *at = script; *at != '\0';) {
      const char *next = nullptr;
      uint32_t lineFeeds = 0;
      const std::string line(at, ScriptLineSplit(at, &next, &lineFeeds));
      JudgeLine(archive, line, lineNumber, &state);
      lineNumber += lineFeeds;
      at = next ? next : at + line.size();
    }
    KMemFree(script, "rxa", __LINE__, 0);
    JudgeOutcome(verdict, &state);
  }
  KArchiveClose(archive);

  if (json) {
    PrintJson(patch, verdict, state);
  } else {
    PrintText(verdict, state);
  }
  if (fflush(stdout) != 0) return kExitFailed;
  return state.whole ? kExitOk : kExitFailed;
}
