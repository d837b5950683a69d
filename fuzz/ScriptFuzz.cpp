// The stager's script interpreter on arbitrary script text, line by line through
// ExecuteScriptLine, in a sandbox: an installation directory of its own under the build's scratch
// directory, and a patch archive built once with rxa's writer, beside that directory, whose files
// Extract can take (stored, enciphered, imploded, multi-method, one in a subdirectory).
//
// The run state is set as a run sets it (ScriptSetRunState), so nothing is ever started: the
// launch at a run's end is never reached, and Execute only queues. After every line each queued
// program must lie inside the installation directory once its path is resolved; after the text,
// the sandbox must hold nothing but the installation directory and the archive, and the queue
// must have given its storage back. The installation directory is emptied between inputs and the
// log reset, so that every input starts from the same state.
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/PlatFile.h"
#include "stager/ByteBuffer.h"
#include "stager/RunLog.h"
#include "stager/Script.h"
#include "tools/rxa/RxaWriter.h"

namespace {

using fuzz::Check;

std::string g_sandbox;     // native
std::string g_install;     // native
char g_installDir[PLAT_MAX_PATH];  // the system's form, fully resolved, as a run gives it
ARCHIVEREC *g_archive = nullptr;

RXAINPUT Input(const char *name, const std::string &text, uint8_t method, int encrypt) {
  RXAINPUT input;
  input.name = name;
  input.data.assign(text.begin(), text.end());
  input.method = method;
  input.encrypt = encrypt;
  return input;
}

void BuildArchive(const std::string &path) {
  std::string samples;
  for (int i = 0; i < 3000; ++i) samples.push_back((char)((i * 7) & 0xFF));
  std::vector<RXAINPUT> inputs = {
      Input("stager.lst", "Extract readme.txt\r\nExecute game.exe\r\n", 0, 0),
      Input("readme.txt", std::string(5000, 'r') + "the end\n", 1, 0),
      Input("game.exe", std::string(700, 'g'), 0, 1),
      Input("data\\notes.txt", "notes", 0, 0),
      Input("sound.wav", samples, 2, 1),
  };
  RXAOPTIONS options;
  options.sectorShift = 1;
  options.compression.multiMask = 0x09;  // Huffman, then implode
  RXABYTES bytes;
  RXAERROR error;
  Check(RxaBuild(inputs, options, &bytes, &error), "cannot build the archive", error.text);
  fuzz::WriteFile(path, bytes.data(), bytes.size());
}

void RemoveSandbox() {
  fuzz::CloseAndRemove(&g_archive, g_sandbox);
}

// Every queued program, resolved, lies inside the installation directory (or is that directory,
// which no launch can run).
void CheckQueue() {
  const ByteBuffer *queue = LaunchQueue();
  const char *text = reinterpret_cast<const char *>(queue->data);
  std::string inside = std::string(g_installDir) + "\\";
  for (uint32_t at = 0; at < queue->count;) {
    std::string entry;
    while (at < queue->count && text[at] != '\0') entry.push_back(text[at++]);
    ++at;
    char resolved[PLAT_MAX_PATH * 2];
    uint32_t length = PlatPathFull(entry.c_str(), resolved, sizeof resolved);
    Check(length > 0 && length < sizeof resolved, "a queued path does not resolve", entry);
    Check(strcmp(resolved, g_installDir) == 0 || strncmp(resolved, inside.c_str(), inside.size()) == 0,
          "a queued program lies outside the installation directory", entry + " -> " + resolved);
  }
}

// The sandbox holds the installation directory and the archive only; the directory is emptied.
void CheckAndEmptySandbox() {
  for (const auto &entry : std::filesystem::directory_iterator(g_sandbox)) {
    std::string name = entry.path().filename().string();
    Check(name == "inst" || name == "patch.rxa", "a file appeared outside the installation directory",
          entry.path().string());
  }
  for (const auto &entry : std::filesystem::directory_iterator(g_install)) {
    std::error_code error;
    std::filesystem::remove_all(entry.path(), error);
    Check(!error, "cannot empty the installation directory", entry.path().string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  std::string pattern = fuzz::ScratchDir() + "/script-XXXXXX";
  Check(mkdtemp(pattern.data()) != nullptr, "cannot make the sandbox", pattern);
  g_sandbox = pattern;
  g_install = g_sandbox + "/inst";
  std::filesystem::create_directory(g_install);
  atexit(RemoveSandbox);
  Check(PlatPathFull(fuzz::SystemForm(g_install).c_str(), g_installDir, sizeof g_installDir) > 0,
        "cannot resolve the installation directory", g_install);
  BuildArchive(g_sandbox + "/patch.rxa");
  Check(KArchiveOpen(fuzz::SystemForm(g_sandbox + "/patch.rxa").c_str(), 0, 0, &g_archive) == 1,
        "cannot open the archive", g_sandbox);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The script as the stager loads it: the text with one zero byte behind it.
  std::vector<char> script(data, data + size);
  script.push_back('\0');

  LogReset();
  ScriptSetRunState(g_installDir, g_archive);
  char *cursor = script.data();
  while (cursor) {
    char *line = cursor;
    ExecuteScriptLine(&cursor);
    Check(!cursor || cursor > line, "the cursor did not move on", std::string(line));
    CheckQueue();
  }
  ScriptSetRunState(nullptr, nullptr);
  const ByteBuffer *queue = LaunchQueue();
  Check(queue->count == 0 && queue->capacity == 0 && queue->data == nullptr,
        "the queue kept storage after the run", "");
  LogReset();
  CheckAndEmptySandbox();
  return 0;
}
