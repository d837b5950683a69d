// What a run of the stager leaves behind on either system, for the end-to-end tests of both: the
// log's fixed lines and header, the explanation that a failed run without a display prints, the
// directory trees read back, and the tables of cases whose log lines and registry values read
// the same on Linux and Windows once the sandbox's paths are put in. Each system's fixture
// (StagerRunSupport.h in posix/ and win32/) runs the patches; this header says what they must
// give.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "RawRegistryValue.h"
#include "ToolRun.h"
#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatRegistry.h"

namespace stager_run {

constexpr char kUpdaterEvent[] = "QXUpdate Check For Other Instances";
constexpr char kDialogFallback[] = "An error has occurred preparing the patch.";

// What a failed run without a display prints first: the dialog's first sentence, then, in
// place of the one that names the dialog's buttons, what the lines after it are.
constexpr char kExplanation[] =
    "An error has occurred preparing the patch. This problem can commonly be corrected by "
    "reinstalling the game and trying the update again. If this error repeats then contact "
    "Quenlin Technical Support.\n"
    "The patch stopped; the lines below and the log say why.\n";

// The version line of --version and of the log's header, without its line end.
constexpr char kVersionPattern[] =
    "Quenlin Stager v2\\.23 compiled on [A-Z][a-z]{2} [ 123][0-9] [0-9]{4}";

constexpr char kSuccessResult[] = "RESULT: Stager successful\r\n\r\n";
constexpr char kWarningsResult[] = "RESULT: Stager succeeded with warnings noted above\r\n\r\n";
constexpr char kFailedResult[] = "RESULT: Stager failed\r\n\r\n";

// A path in the system's own form, with backslashes, as the registry and the log hold it.
inline std::string Win(const std::string &path) {
  std::string win = path;
  for (char &c : win) {
    if (c == '/') c = '\\';
  }
  return win;
}

// What the log stores for text written with LF line ends: every CR dropped, every LF as CR LF.
inline std::string Logged(const std::string &text) {
  std::string stored;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') stored += '\r';
    stored += c;
  }
  return stored;
}

// The message text of code as the library gives it, with its own line end (the registry's lines
// keep it; the others show the text without it, CodeText of ToolRun.h).
inline std::string RawCodeText(uint32_t code) {
  char text[512];
  return KErrCodeText(code, text, sizeof text) ? text : "";
}

// The header's time line for a local time, on a 12-hour clock (hour 0 is 12 am).
inline std::string TimeLine(int hour, int minute, int month, int day, int year) {
  char line[80];
  snprintf(line, sizeof line, "Log created at %2d:%02d %s on %02d/%02d/%02d\r\n\r\n",
           (hour + 11) % 12 + 1, minute, hour < 12 ? "am" : "pm", month, day, year);
  return line;
}

// The log's text after its header, once the header is checked line by line: the version line,
// the game's line and a time line that is one of timeLines (the clock before and after the run).
// A failure of the test and "" when the header is not there.
inline std::string TextAfterHeader(const std::string &log,
                                   const std::vector<std::string> &timeLines) {
  static const std::regex first(std::string(kVersionPattern) +
                                "\r\nThis program patches Vorgath retail version\r\n\r\n");
  std::smatch found;
  if (!std::regex_search(log, found, first, std::regex_constants::match_continuous)) {
    ADD_FAILURE() << "no header in: " << log;
    return "";
  }
  const std::string rest = found.suffix();
  for (const std::string &line : timeLines) {
    if (rest.compare(0, line.size(), line) == 0) return rest.substr(line.size());
  }
  ADD_FAILURE() << "no time line for the run in: " << rest;
  return "";
}

// Whether anything is at path.
inline bool Exists(const std::string &path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// Every file below root with its contents, by its path relative to root; a directory is there
// with a trailing slash and no contents.
typedef std::map<std::string, std::string> CONTENTS;
inline CONTENTS Contents(const std::string &root) {
  CONTENTS contents;
  for (const std::string &name : Tree(root)) {
    contents[name] = name.back() == '/' ? "" : ReadAll(root + "/" + name);
  }
  return contents;
}

// A script with one warning: the run succeeds with its entry, and the updater starts.
struct WARNCASE {
  const char *script;
  std::string entry;  // as written, with LF line ends
};

// game: the installation directory in the system's form. The archive holds notes.txt and
// nodir\notes.txt.
inline std::vector<WARNCASE> WarningCases(const std::string &game) {
  return {
      {"Delete missing.txt\r\n",
       "WARNING: unable to delete file '" + game + "\\missing.txt'\n" +
           CodeText(ERROR_FILE_NOT_FOUND) + "\n\n"},
      {"Extract notes.txt\r\nExtract nodir\\notes.txt\r\n",
       "ERROR: unable to create file '" + game + "\\nodir\\notes.txt'\n" +
           CodeText(ERROR_PATH_NOT_FOUND) + "\n\n"},
  };
}

// A failed script: its one entry, the failed result, exit 1 and nothing started.
struct FAILCASE {
  const char *what;
  std::string script;
  std::string entry;  // as written, with LF line ends
};

// game: the installation directory in the system's form; extension: that of the system's
// programs, for a program tool in the game directory (which must not start) and a missing one.
// The archive holds notes.txt and ..\escape.txt.
inline std::vector<FAILCASE> FailureCases(const std::string &game, const std::string &extension) {
  const std::string tool = "tool" + extension;
  const std::string missing = "missing" + extension;
  return {
      {"an unknown command", "Extract notes.txt\r\nDel old.txt\r\nExecute " + tool + "\r\n",
       "ERROR: unknown command 'Del' in stager script\n\n"},
      {"an absent name", "Extract absent.txt\r\n",
       "ERROR: unable to load file 'absent.txt' from patch archive\n" +
           CodeText(ERROR_FILE_NOT_FOUND) + "\n\n"},
      {"a missing argument", "Execute " + tool + "\r\nExtract\r\n",
       "ERROR: invalid argument to EXTRACT command\n\n"},
      {"a name outside the game", "Extract ..\\escape.txt\r\n",
       "ERROR: invalid argument to EXTRACT command\n\n"},
      // A leading slash is skipped as the join skips it: the program is looked for inside.
      {"an absolute program", "Execute /bin/true\r\n",
       "ERROR: unable to execute command '" + game + "\\bin/true'\n" +
           CodeText(ERROR_PATH_NOT_FOUND) + "\n\n"},
      {"a program that cannot start", "Execute " + missing + "\r\nExecute " + tool + "\r\n",
       "ERROR: unable to execute command '" + game + "\\" + missing + "'\n" +
           CodeText(ERROR_FILE_NOT_FOUND) + "\n\n"},
  };
}

// The game's directories as the registry gives them: a value's type and bytes for the
// installation and for the CD, and what the run makes of them.
struct INSTALLCASE {
  const char *what;
  uint32_t installType;
  std::string install;
  uint32_t cdType;
  std::string cd;
  const char *failing;  // the value whose registry line the log holds, or null for a success
  uint32_t code;
  std::vector<std::string> values;  // Patches, KeepFiles, SrcData, DstData, Launcher
};

constexpr const char *kUpdaterValueNames[] = {"Patches", "KeepFiles", "SrcData", "DstData",
                                              "Launcher"};

// game, cd and patch in the system's form. The runs have KILN_GAME_DIR and KILN_CD_DIR set to
// game and cd, and start in a directory that holds games\vorgath. Values read back as "<no key>"
// from a key that is not there, "<none>" for a value that is not.
inline std::vector<INSTALLCASE> InstallDirCases(const std::string &game, const std::string &cd,
                                                const std::string &patch) {
  const std::string good = Z(game);
  std::string filling = game + "\\";
  filling.resize(PLAT_MAX_PATH, 'v');
  const std::string goodCd = Z(cd + "\\");
  const std::string patches = patch + std::string("\0\0", 2);
  const std::string keepFiles("\1\0\0\0", 4);
  const std::vector<std::string> untouched(5, "<no key>");
  const std::vector<std::string> written = {patches, keepFiles, Z(cd + "\\vorgdat.rxa"),
                                            Z(game + "\\Patch_rt.rxa"), Z(game + "\\Vorgath.exe")};
  return {
      {"an empty installation", REG_SZ, Z(""), REG_SZ, goodCd, "VorgathInstall",
       ERROR_BAD_PATHNAME, untouched},
      {"the root as the installation", REG_SZ, Z("\\"), REG_SZ, goodCd, "VorgathInstall",
       ERROR_BAD_PATHNAME, untouched},
      {"a relative installation", REG_SZ, Z("games\\vorgath"), REG_SZ, goodCd, "VorgathInstall",
       ERROR_BAD_PATHNAME, untouched},
      // A path's bytes that fill the stager's buffer, with no terminator: once read past it.
      {"a binary installation", REG_BINARY, filling, REG_SZ, goodCd, "VorgathInstall",
       ERROR_INVALID_DATA, untouched},
      {"a number as the installation", REG_DWORD, std::string("\x07\0\0\0", 4), REG_SZ, goodCd,
       "VorgathInstall", ERROR_INVALID_DATA, untouched},
      {"a relative CD", REG_SZ, good, REG_SZ, Z("cdrom"), "VorgathCD", ERROR_BAD_PATHNAME,
       {patches, keepFiles, "<none>", "<none>", "<none>"}},
      {"an expandable CD", REG_SZ, good, REG_EXPAND_SZ, Z("%KILN_CD_DIR%\\"), nullptr, 0,
       written},
      {"an expandable installation", REG_EXPAND_SZ, Z("%KILN_GAME_DIR%"), REG_SZ, goodCd,
       nullptr, 0, written},
  };
}

// The updater's value name under HKLM\Software\Orrenet\Patch as the stager wrote it, its bytes
// whole; "<no key>" or "<none>" when there is nothing to read. *type (may be null) gets its type.
inline std::string UpdaterSetting(const char *name, uint32_t *type = nullptr) {
  PLATHKEY key;
  if (!PlatRegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Orrenet\\Patch", KEY_READ, &key)) {
    return "<no key>";
  }
  char data[2048];
  uint32_t size = sizeof data, kind = 0;
  std::string value = "<none>";
  if (PlatRegQueryValue(key, name, &kind, data, &size)) value.assign(data, size);
  PlatRegCloseKey(key);
  if (type) *type = kind;
  return value;
}

}  // namespace stager_run
