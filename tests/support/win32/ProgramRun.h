// Starting programs from a test on Windows: CreateProcess with the program's path and a command
// line quoted the way the C runtime splits it, standard output and standard error in files.
// Defined in ProgramRun.cpp beside this file, which alone sees <windows.h>.
#pragma once
#include <string>
#include <vector>

#include "tests/support/ToolRun.h"

// Runs program (a path of the build machine or of Windows) with args, in directory when one is
// given, and waits for it. Its text comes back with "\n" line ends, as the tests compare it; an
// exit of -1 says it could not be started.
Result RunProgram(const std::string &program, const std::vector<std::string> &args,
                  const std::string &scratch, const std::string &directory = "");

// The same, with standard output exactly as the program wrote it: for a program that writes
// bytes, such as a file's contents, in which a CR before a LF is data.
Result RunProgramBytes(const std::string &program, const std::vector<std::string> &args,
                       const std::string &scratch, const std::string &directory = "");
