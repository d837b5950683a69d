// Programs started from the tests on Windows.
#include "tests/support/win32/ProgramRun.h"

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/PlatWindows.h"

namespace {

// arg as one argument of a command line, as the C runtime's parser reads it back: quoted, with
// a quote escaped by a backslash and the backslashes before a quote (or the closing one)
// doubled; other backslashes are taken as they stand.
std::string Argument(const std::string &arg) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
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

// Starts program and waits for it; standard output comes back as lines or as written.
Result Run(const std::string &program, const std::vector<std::string> &args,
           const std::string &scratch, const std::string &directory, bool lines) {
  // The build gives its programs' paths as the build machine has them; the drive that maps
  // that file system turns them into Windows paths.
  std::error_code error;
  const std::string path = std::filesystem::absolute(program, error).string();
  std::string line = Argument(path);
  for (const std::string &arg : args) line += " " + Argument(arg);

  const std::string out = scratch + "\\stdout";
  const std::string err = scratch + "\\stderr";
  HANDLE outFile = OutputFile(out);
  HANDLE errFile = OutputFile(err);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outFile;
  startup.hStdError = errFile;
  PROCESS_INFORMATION process = {};
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  int exitCode = -1;
  if (outFile != INVALID_HANDLE_VALUE && errFile != INVALID_HANDLE_VALUE &&
      CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) exitCode = (int)code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  for (HANDLE handle : {outFile, errFile, input}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  const std::string written = Slurp(out);
  return {exitCode, lines ? Lines(written) : written, Lines(Slurp(err))};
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
