// The script's grammar and path rules (ScriptRules.h).
#include "script/ScriptRules.h"

#include "kiln/util/KStr.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"

// Cuts script text into lines and words and judges the names its commands take, keeping no state
// between calls. A line from ScriptLineSplit is read word by word through NextArgument, and
// ScriptCommandOf maps its first word. The name checks build on one another:
// ScriptWrittenNameRefusal adds the separator rule to ScriptNameRefusal, which puts the verdicts
// of ScriptArgumentIsSafe and ScriptJoinFits into words.
const char SCRIPT_LINE_SEPARATORS[] = "\r\n\x1a";
const char SCRIPT_WORD_SEPARATORS[] = " \t\r\n\x1a";

namespace {

bool IsPathSeparator(char character) {
  return character == '\\' || character == '/';
}

bool IsLineSeparator(char character) {
  // NUL is ruled out before the search, so ScriptLineSplit's walk over a separator run stops at
  // the text's end whatever the search makes of a NUL.
  return character != '\0' && KStrFindChar(SCRIPT_LINE_SEPARATORS, character);
}

// Writes text into reason and returns 1, for a refusal.
int Refuse(char *reason, uint32_t size, const char *text) {
  if (reason && size) KStrCopyBounded(reason, text, size);
  return 1;
}

}  // namespace

uint32_t ScriptLineSplit(const char *text, const char **next, uint32_t *lineFeeds) {
  uint32_t length = 0;
  while (text[length] != '\0' && !IsLineSeparator(text[length])) ++length;
  uint32_t feeds = 0;
  const char *after = nullptr;
  if (text[length] != '\0') {
    after = text + length;
    // Blank lines vanish into the run: "a\r\n\r\nb" gives length 1, 2 feeds and next at "b", so a
    // caller that numbers lines must add the feeds.
    for (; IsLineSeparator(*after); ++after) feeds += *after == '\n' ? 1 : 0;
  }
  if (next) *next = after;
  if (lineFeeds) *lineFeeds = feeds;
  return length;
}

int NextArgument(const char **rest, char *buffer, uint32_t size) {
  return KStrNextWord(rest, buffer, size, SCRIPT_WORD_SEPARATORS, nullptr) != 0;
}

SCRIPTCOMMAND ScriptCommandOf(const char *word) {
  struct NAMED {
    const char *name;
    SCRIPTCOMMAND command;
  };
  static const NAMED kCommands[] = {
      {"Delete", SCRIPT_DELETE},
      {"Extract", SCRIPT_EXTRACT},
      {"Execute", SCRIPT_EXECUTE},
      {"MakeDir", SCRIPT_MAKEDIR},
      {"RemoveDir", SCRIPT_REMOVEDIR},
  };
  for (const NAMED &entry : kCommands) {
    // Compared through the terminators, so that a prefix such as "Del" is no match.
    if (KStrCompareNoCase(word, entry.name, SCRIPT_COMMAND_WORD_SIZE) == 0) return entry.command;
  }
  return SCRIPT_UNKNOWN;
}

const char *ScriptRelativeName(const char *name) {
  while (IsPathSeparator(*name)) ++name;
  return name;
}

int ScriptArgumentIsSafe(const char *name) {
  if (!name) return 0;
  name = ScriptRelativeName(name);
  if (name[0] == '\0' || KStrFindChar(name, ':')) return 0;
  const char *component = name;
  // The loop has no end test because the NUL closes the last component too: "a/.." is refused
  // there, while "a/..b" passes with a component of 3.
  for (const char *at = name;; ++at) {
    if (*at == '\0' || IsPathSeparator(*at)) {
      if (at - component == 2 && component[0] == '.' && component[1] == '.') return 0;
      if (*at == '\0') return 1;
      component = at + 1;
    }
  }
}

uint32_t ScriptDirectoryLength(const char *dir) {
  uint32_t length = KStrLength(dir);
  while (length > 0 && dir[length - 1] == '\\') --length;
  return length;
}

int ScriptJoinFits(uint32_t directoryLength, const char *name) {
  // The sum is widened so that a huge directoryLength cannot wrap, and the strict comparison
  // leaves room for the NUL.
  return (uint64_t)directoryLength + 1 + KStrLength(ScriptRelativeName(name)) < PLAT_MAX_PATH;
}

int ScriptNameRefusal(const char *name, uint32_t length, uint32_t directoryLength, char *reason,
                      uint32_t size) {
  if (reason && size) reason[0] = '\0';
  // Comes first because the later checks stop at the first NUL and would judge only the part
  // before it.
  if (KStrLength(name) < length) return Refuse(reason, size, "it holds a NUL byte");
  if (!ScriptArgumentIsSafe(name)) {
    // The verdict is ScriptArgumentIsSafe's; these lines only say which of its rules the name
    // breaks.
    if (KStrFindChar(name, ':')) return Refuse(reason, size, "it holds a colon");
    if (*ScriptRelativeName(name) == '\0') return Refuse(reason, size, "it names no file");
    // Only the ".." rule is left here; a rule added to ScriptArgumentIsSafe needs its own line
    // above, or it is reported as this one.
    return Refuse(reason, size,
                  "it has a \"..\" component, which leads out of the installation directory");
  }
  if (!ScriptJoinFits(directoryLength, name)) {
    if (reason && size) {
      KStrFormat(reason, size,
                 "its join with the installation directory is longer than the stager's %u "
                 "characters",
                 PLAT_MAX_PATH - 1);
    }
    return 1;
  }
  return 0;
}

int ScriptWrittenNameRefusal(const char *name, uint32_t length, uint32_t directoryLength,
                             char *reason, uint32_t size) {
  for (uint32_t i = 0; i < length; ++i) {
    // A NUL is passed over so that ScriptNameRefusal can name it as the reason.
    if (name[i] != '\0' && KStrFindChar(SCRIPT_WORD_SEPARATORS, name[i])) {
      return Refuse(reason, size,
                    "it holds a blank, a tab or a line end, where a script line's word ends");
    }
  }
  return ScriptNameRefusal(name, length, directoryLength, reason, size);
}

int ScriptCreateFailureIsWarning(uint32_t code) {
  return code == ERROR_PATH_NOT_FOUND;
}
