// Starting programs from a test on Windows: CreateProcess with the program's path and a command
// line quoted the way the C runtime splits it, standard output and standard error in files (or,
// for a program left running, in pipes), and programs of the build machine started under Wine.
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

// A program started and left running, its standard output and standard error in pipes that are
// read whenever the test asks for them or waits, so that neither fills up under the program. A
// program that still runs when the object goes is killed. Its environment is this process's
// with the changes given: "NAME=value" sets NAME, "NAME=" removes it.
class RunningProgram {
 public:
  RunningProgram() = default;
  ~RunningProgram();
  RunningProgram(const RunningProgram &) = delete;
  RunningProgram &operator=(const RunningProgram &) = delete;

  // Starts program (a path of the build machine or of Windows) with args, in directory when
  // one is given; false when it could not start, with the system's code in StartError().
  bool Start(const std::string &program, const std::vector<std::string> &args,
             const std::string &directory = "",
             const std::vector<std::string> &environment = {});
  // Waits up to timeoutMs for the program to end; true with its exit code when it ended.
  bool Wait(int timeoutMs, int *exitCode);
  bool Running();
  // Ends the program at once, as the system's task manager would.
  void Kill();
  // What it has written so far, with "\n" line ends.
  std::string Out();
  std::string Err();
  unsigned long StartError() const { return startError_; }

 private:
  void Drain();

  void *process_ = nullptr;  // HANDLEs
  void *out_ = nullptr;
  void *err_ = nullptr;
  std::string outBytes_, errBytes_;
  unsigned long startError_ = 0;
};

// Runs program as a RunningProgram with the environment changes given and waits for its end:
// exit -1 when it could not start, -2 when it still ran after timeoutMs (it is killed then).
Result RunProgramWith(const std::string &program, const std::vector<std::string> &args,
                      const std::string &directory, const std::vector<std::string> &environment,
                      int timeoutMs = 120000);

// Runs a program of the build machine (argv[0] a path of the build machine, the arguments as
// that program takes them) in directory, a Windows directory on a drive that maps the build
// machine's file system. Wine starts such a program outside Windows, so the process it makes
// cannot be waited for: it runs under /bin/sh, which leaves its output and then its exit status
// in files in the directory, and the call waits up to timeoutMs for the status (exit -2 past it).
Result RunLinuxProgram(const std::vector<std::string> &argv, const std::string &directory,
                       int timeoutMs = 120000);

// A path on the drive that maps the build machine's root (Z:, where TempDir makes its
// directories) as the build machine names it: the drive taken off, slashes for backslashes.
inline std::string UnixOf(const std::string &windows) {
  std::string path = windows.substr(2);
  for (char &c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}
