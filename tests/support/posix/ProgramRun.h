// Starting programs from a test on Linux: through /bin/sh, as a user starts them.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/ToolRun.h"

// program and its arguments as one command line.
inline std::string CommandLine(const std::string &program, const std::vector<std::string> &args) {
  std::string command = Quote(program);
  for (const std::string &arg : args) command += " " + Quote(arg);
  return command;
}

// Runs command with /bin/sh (in directory, when one is given), catching its output in files
// under scratch.
inline Result RunShell(const std::string &command, const std::string &scratch,
                       const std::string &directory = "") {
  const std::string out = scratch + "/stdout";
  const std::string err = scratch + "/stderr";
  const std::string line = (directory.empty() ? "" : "cd " + Quote(directory) + " && ") + "(" +
                           command + ") >" + Quote(out) + " 2>" + Quote(err) + "; echo $?";
  FILE *pipe = popen(line.c_str(), "r");
  char status[32] = "";
  if (pipe) {
    if (!fgets(status, sizeof status, pipe)) status[0] = '\0';
    pclose(pipe);
  }
  return {status[0] ? atoi(status) : -1, ReadAll(out), ReadAll(err)};
}

// Runs program with args through RunShell, each argument quoted as one word.
inline Result RunProgram(const std::string &program, const std::vector<std::string> &args,
                         const std::string &scratch, const std::string &directory = "") {
  return RunShell(CommandLine(program, args), scratch, directory);
}

// Linux text has "\n" line ends already: standard output is as written either way.
inline Result RunProgramBytes(const std::string &program, const std::vector<std::string> &args,
                              const std::string &scratch, const std::string &directory = "") {
  return RunProgram(program, args, scratch, directory);
}

// What RunMeasured saw of a program's run: its exit status (-1 when it did not exit) and the
// peak of its resident memory in bytes, as the kernel counts it for that process alone.
struct MEASUREDRUN {
  int exit = -1;
  size_t peakBytes = 0;
};

// Runs program with args directly (no shell, whose own memory would count) in directory.
inline MEASUREDRUN RunMeasured(const std::string &program, const std::vector<std::string> &args,
                               const std::string &directory) {
  MEASUREDRUN run;
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return run;
  if (WIFEXITED(status)) run.exit = WEXITSTATUS(status);
  run.peakBytes = (size_t)usage.ru_maxrss * 1024;
  return run;
}
