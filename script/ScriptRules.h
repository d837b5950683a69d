// The script's grammar and path rules: how stager.lst splits into lines and words, which
// commands it knows, and which names a command takes. The stager runs scripts by these rules,
// and rxa show and rxa make-patch judge scripts and names by the same calls, so that what they
// predict is what a run does. No state, no lock, no allocation; only kiln/ and platform/ below.
#pragma once
#include <stdint.h>

// Lines end at any run of CR, LF and Ctrl-Z (old editors end a text with Ctrl-Z); words end at
// those and at blanks and tabs. No quote among them: a script has no quoting.
extern const char SCRIPT_LINE_SEPARATORS[];
extern const char SCRIPT_WORD_SEPARATORS[];

// The buffer the command word of a line is read into; a longer word is cut, and so is never a
// command.
constexpr uint32_t SCRIPT_COMMAND_WORD_SIZE = 128;

// The line that starts at text: returns its length, the bytes before the first line separator
// or the NUL that ends the text. *next (may be null) receives where the next line starts, past
// the whole run of separators (it may be the text's NUL), or null when no separator follows the
// line. *lineFeeds (may be null) receives the number of LF bytes in that run.
uint32_t ScriptLineSplit(const char *text, const char **next, uint32_t *lineFeeds);

// The next word of the line at *rest into buffer (size bytes, the word cut to size - 1); moves
// *rest past it. 1 when the word is not empty, 0 at the line's end.
int NextArgument(const char **rest, char *buffer, uint32_t size);

enum SCRIPTCOMMAND {
  SCRIPT_UNKNOWN,
  SCRIPT_DELETE,
  SCRIPT_EXTRACT,
  SCRIPT_EXECUTE,
  SCRIPT_MAKEDIR,
  SCRIPT_REMOVEDIR
};

// The command a line's first word names: "Delete", "Extract", "Execute", "MakeDir" or
// "RemoveDir" without regard to the case of ASCII letters, the whole word (a prefix such as
// "Del" is no match); else SCRIPT_UNKNOWN. The directory commands are this system's own
// addition (docs/script.md); every other word is unknown as before.
SCRIPTCOMMAND ScriptCommandOf(const char *word);

// name without the leading backslashes and slashes that its join with the installation
// directory skips: the name the file operations take beneath that directory.
const char *ScriptRelativeName(const char *name);

// True when name, joined to the installation directory, stays inside it on its text: not empty
// once its leading backslashes and slashes are skipped (the join skips them), no colon, and no
// ".." component (separated by backslashes or slashes). The commands refuse any other argument
// as invalid. Links on the file system are the file operations' to check.
int ScriptArgumentIsSafe(const char *name);

// The length of the installation directory dir that a join counts: without its trailing
// backslashes.
uint32_t ScriptDirectoryLength(const char *dir);

// True when the join of an installation directory of directoryLength characters
// (ScriptDirectoryLength), one backslash and name without its leading separators fits a path
// buffer (PLAT_MAX_PATH, its NUL included). Delete, Extract and Execute refuse a join that does
// not fit: a cut path names another file than the script did.
int ScriptJoinFits(uint32_t directoryLength, const char *name);

// Why a command of the script refuses name (length bytes, which may hold a NUL) as its argument,
// in words for a line that names the rule ("it holds a colon"), written into reason (size bytes)
// and 1 returned; 0 (reason empty) when the command takes it. directoryLength is as for
// ScriptJoinFits; 0 judges only joins too long for any directory.
int ScriptNameRefusal(const char *name, uint32_t length, uint32_t directoryLength, char *reason,
                      uint32_t size);

// ScriptNameRefusal for a name that a script is to be written with: a blank, a tab or a line
// end would end the word early (the script has no quoting), so such a name is refused first.
int ScriptWrittenNameRefusal(const char *name, uint32_t length, uint32_t directoryLength,
                             char *reason, uint32_t size);

// Whether an Extract target that could not be created (for the reason code) lets the script go
// on, with the create line as a warning: only when its directory does not exist
// (ERROR_PATH_NOT_FOUND), a part of the game this installation lacks, so the file is one the
// game does not need. Any other reason (the running game holds the file, it is read-only or not
// ours to write, no room for it, a link that leads out) would leave a file the game needs at its
// old version beside the new ones, so the run fails. The stager and its check pass both ask.
int ScriptCreateFailureIsWarning(uint32_t code);
