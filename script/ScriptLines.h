// The run log's lines for the script's commands, in one place: the stager appends them as its
// commands meet their failures, and the check pass that runs before the first command writes
// the same lines for the failures it foresees, so both logs read alike byte for byte.
#pragma once

constexpr char SCRIPT_LINE_UNKNOWN_COMMAND[] = "ERROR: unknown command '%s' in stager script\n\n";

constexpr char SCRIPT_LINE_DELETE_INVALID[] = "ERROR: invalid argument to delete command\n\n";
constexpr char SCRIPT_LINE_DELETE_FAILED[] = "WARNING: unable to delete file '%s'\n%s\n\n";

constexpr char SCRIPT_LINE_EXTRACT_INVALID[] = "ERROR: invalid argument to EXTRACT command\n\n";
constexpr char SCRIPT_LINE_LOAD_FAILED[] =
    "ERROR: unable to load file '%s' from patch archive\n%s\n\n";
constexpr char SCRIPT_LINE_CREATE_FAILED[] = "ERROR: unable to create file '%s'\n%s\n\n";
constexpr char SCRIPT_LINE_WRITE_FAILED[] = "ERROR: unable to write file '%s'\n%s\n\n";
constexpr char SCRIPT_LINE_OUTPUT_FAILED[] = "ERROR: unable to output file '%s'\n%s\n\n";

constexpr char SCRIPT_LINE_EXECUTE_INVALID[] = "ERROR: invalid argument to EXECUTE command\n\n";
constexpr char SCRIPT_LINE_EXECUTE_FAILED[] = "ERROR: unable to execute command '%s'\n%s\n\n";

// The two directory commands. Their invalid-argument lines name the command as the line's
// first word is meant to be spelled.
constexpr char SCRIPT_LINE_MAKEDIR_INVALID[] = "ERROR: invalid argument to MakeDir command\n\n";
constexpr char SCRIPT_LINE_MAKEDIR_FAILED[] = "ERROR: unable to create directory '%s'\n%s\n\n";
constexpr char SCRIPT_LINE_REMOVEDIR_INVALID[] = "ERROR: invalid argument to RemoveDir command\n\n";
constexpr char SCRIPT_LINE_REMOVEDIR_FAILED[] = "WARNING: unable to remove directory '%s'\n%s\n\n";
