// Programs started from the tests on Windows.
#include "tests/support/win32/ProgramRun.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/win32/CommandLineArgument.h"

#include "platform/win32/PlatWindows.h"

namespace {

// Paths and command lines are UTF-8 here, as in the program; the system takes them wide.
std::wstring Wide(const std::string &text) {
  if (text.empty()) return std::wstring();
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
  std::wstring wide((size_t)units, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], units);
  return wide;
}

// A file the child writes its output to; its handle is inherited.
HANDLE OutputFile(const std::string &path) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Lines(std::string text) {
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

// The command line of program with args, and program's path as CreateProcess takes it. The build
// gives its programs' paths as the build machine has them; the drive that maps that file system
// turns them into Windows paths.
std::string CommandLineOf(const std::string &program, const std::vector<std::string> &args,
                          std::string *path) {
  std::error_code error;
  *path = std::filesystem::absolute(std::filesystem::u8path(program), error).u8string();
  std::string line = CommandLineArgument(*path);
  for (const std::string &arg : args) line += " " + CommandLineArgument(arg);
  return line;
}

// The name of an environment entry "NAME=value"; a name may start with "=" ("=C:=C:\dir").
std::string EntryName(const std::string &entry) {
  size_t equals = entry.find('=', 1);
  return entry.substr(0, equals);
}

bool SameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// This process's environment block with changes: "NAME=value" sets NAME, "NAME=" removes it.
std::vector<char> EnvironmentBlock(const std::vector<std::string> &changes) {
  std::vector<std::string> entries;
  char *strings = GetEnvironmentStringsA();
  for (const char *at = strings; at && *at; at += strlen(at) + 1) entries.push_back(at);
  if (strings) FreeEnvironmentStringsA(strings);
  for (const std::string &change : changes) {
    const std::string name = EntryName(change);
    std::vector<std::string> kept;
    for (const std::string &entry : entries) {
      if (!SameName(EntryName(entry), name)) kept.push_back(entry);
    }
    if (change.size() > name.size() + 1) kept.push_back(change);
    entries.swap(kept);
  }
  std::vector<char> block;
  for (const std::string &entry : entries) block.insert(block.end(), entry.c_str(),
                                                        entry.c_str() + entry.size() + 1);
  block.push_back('\0');
  if (entries.empty()) block.push_back('\0');
  return block;
}

// Moves what the pipe holds now into text, without waiting for more.
void DrainPipe(void *pipe, std::string *text) {
  char buffer[4096];
  DWORD available = 0;
  while (pipe && PeekNamedPipe((HANDLE)pipe, nullptr, 0, nullptr, &available, nullptr) &&
         available > 0) {
    DWORD got = 0;
    if (!ReadFile((HANDLE)pipe, buffer, available < sizeof buffer ? available : sizeof buffer,
                  &got, nullptr) ||
        got == 0) {
      break;
    }
    text->append(buffer, got);
  }
}

// Starts program and waits for it; standard output comes back as lines or as written.
Result Run(const std::string &program, const std::vector<std::string> &args,
           const std::string &scratch, const std::string &directory, bool lines) {
  std::string path;
  const std::string line = CommandLineOf(program, args, &path);

  const std::string out = scratch + "\\stdout";
  const std::string err = scratch + "\\stderr";
  HANDLE outFile = OutputFile(out);
  HANDLE errFile = OutputFile(err);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outFile;
  startup.hStdError = errFile;
  PROCESS_INFORMATION process = {};
  std::wstring commandLine = Wide(line);
  const std::wstring widePath = Wide(path), wideDirectory = Wide(directory);
  int exitCode = -1;
  if (outFile != INVALID_HANDLE_VALUE && errFile != INVALID_HANDLE_VALUE &&
      CreateProcessW(widePath.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                     directory.empty() ? nullptr : wideDirectory.c_str(), &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) exitCode = (int)code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  for (HANDLE handle : {outFile, errFile, input}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  const std::string written = ReadAll(out);
  return {exitCode, lines ? Lines(written) : written, Lines(ReadAll(err))};
}

}  // namespace

Result RunProgram(const std::string &program, const std::vector<std::string> &args,
                  const std::string &scratch, const std::string &directory) {
  return Run(program, args, scratch, directory, true);
}

Result RunProgramBytes(const std::string &program, const std::vector<std::string> &args,
                       const std::string &scratch, const std::string &directory) {
  return Run(program, args, scratch, directory, false);
}

RunningProgram::~RunningProgram() {
  Kill();
  for (void *pipe : {out_, err_}) {
    if (pipe) CloseHandle((HANDLE)pipe);
  }
}

bool RunningProgram::Start(const std::string &program, const std::vector<std::string> &args,
                           const std::string &directory,
                           const std::vector<std::string> &environment) {
  std::string path;
  const std::string line = CommandLineOf(program, args, &path);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  bool started = false;
  if (input != INVALID_HANDLE_VALUE && CreatePipe(&outRead, &outWrite, &inherit, 0) &&
      CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    // Only the child's ends are inherited: a read end in the child would keep the pipe open.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION created = {};
    std::wstring commandLine = Wide(line);
    const std::wstring widePath = Wide(path), wideDirectory = Wide(directory);
    // The environment block stays ANSI (its entries are ASCII).
    std::vector<char> block = EnvironmentBlock(environment);
    started = CreateProcessW(widePath.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                             block.data(), directory.empty() ? nullptr : wideDirectory.c_str(),
                             &startup, &created) != FALSE;
    startError_ = started ? 0 : GetLastError();
    if (started) {
      CloseHandle(created.hThread);
      process_ = created.hProcess;
    }
  } else {
    startError_ = GetLastError();
  }
  for (HANDLE handle : {input, outWrite, errWrite}) {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  out_ = outRead;
  err_ = errRead;
  return started;
}

void RunningProgram::Drain() {
  DrainPipe(out_, &outBytes_);
  DrainPipe(err_, &errBytes_);
}

bool RunningProgram::Wait(int timeoutMs, int *exitCode) {
  if (!process_) return false;
  const DWORD start = GetTickCount();
  for (;;) {
    Drain();
    if (WaitForSingleObject((HANDLE)process_, 10) == WAIT_OBJECT_0) break;
    if (GetTickCount() - start > (DWORD)timeoutMs) return false;
  }
  // Everything the program wrote before its end is in the pipes by now.
  Drain();
  DWORD code = 0;
  GetExitCodeProcess((HANDLE)process_, &code);
  *exitCode = (int)code;
  CloseHandle((HANDLE)process_);
  process_ = nullptr;
  return true;
}

bool RunningProgram::Running() {
  return process_ && WaitForSingleObject((HANDLE)process_, 0) == WAIT_TIMEOUT;
}

void RunningProgram::Kill() {
  if (!process_) return;
  TerminateProcess((HANDLE)process_, 1);
  WaitForSingleObject((HANDLE)process_, 10000);
  CloseHandle((HANDLE)process_);
  process_ = nullptr;
}

std::string RunningProgram::Out() {
  Drain();
  return Lines(outBytes_);
}

std::string RunningProgram::Err() {
  Drain();
  return Lines(errBytes_);
}

Result RunProgramWith(const std::string &program, const std::vector<std::string> &args,
                      const std::string &directory, const std::vector<std::string> &environment,
                      int timeoutMs) {
  RunningProgram running;
  if (!running.Start(program, args, directory, environment)) return {-1, "", ""};
  int exitCode = -2;
  if (!running.Wait(timeoutMs, &exitCode)) running.Kill();
  return {exitCode, running.Out(), running.Err()};
}

Result RunLinuxProgram(const std::vector<std::string> &argv, const std::string &directory,
                       int timeoutMs) {
  // Files of their own for each run: others may run at the same time in the same directory.
  static LONG runs = 0;
  const std::string name = "linux-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(InterlockedIncrement(&runs));
  const std::string out = directory + "\\" + name + ".out";
  const std::string err = directory + "\\" + name + ".err";
  const std::string status = directory + "\\" + name + ".status";
  // The status goes in under its name in one step, once the output files are complete.
  const std::string script = "\"$@\" >" + name + ".out 2>" + name + ".err; echo $? >" + name +
                             ".part; mv " + name + ".part " + name + ".status";
  std::string line = CommandLineArgument("Z:\\bin\\sh") + " -c " + CommandLineArgument(script) +
                     " linux-run";
  for (const std::string &arg : argv) line += " " + CommandLineArgument(arg);
  std::wstring commandLine = Wide(line);
  const std::wstring wideDirectory = Wide(directory);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      wideDirectory.c_str(), &startup, &created)) {
    return {-1, "", ""};
  }
  // A program of the build machine gives no process handle, and Wine leaves an arbitrary value
  // in hThread (seen: 0x1e, 0x2d0038): closing it would close another handle of this process,
  // such as the registry's key for HKEY_LOCAL_MACHINE. Only a process handle is ever closed.
  if (created.hProcess) {
    CloseHandle(created.hProcess);
    if (created.hThread) CloseHandle(created.hThread);
  }
  const DWORD start = GetTickCount();
  while (GetFileAttributesA(status.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - start > (DWORD)timeoutMs) return {-2, "", ""};
    Sleep(5);
  }
  Result result = {atoi(ReadAll(status).c_str()), ReadAll(out), ReadAll(err)};
  for (const std::string &file : {out, err, status}) DeleteFileA(file.c_str());
  return result;
}
