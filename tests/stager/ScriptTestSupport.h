// What the script tests share: patch archives built with the archive writer and signed with the
// build's private key (whose public half the test program carries, as the stager does), an
// installation directory in a fresh temporary directory, small programs that the scripts start
// and that leave a record in a marker file (shell scripts on Linux, copies of the mark program
// on Windows), and the run log as plain LF text.
#pragma once
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kiln/archive/KArchive.h"
#include "stager/ByteBuffer.h"
#include "stager/ErrorText.h"
#include "stager/RunLog.h"
#include "stager/Script.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaWriter.h"

namespace script_test {

// Whether a file's run bits decide if it can be started: on Linux they do, on Windows a program
// is started by its format alone.
#ifdef _WIN32
constexpr bool kRunBitsMatter = false;
#else
constexpr bool kRunBitsMatter = true;
#endif

// How an archive is signed.
enum class Signing {
  kBuildKey,        // with the build's key: the stager verifies it
  kNone,            // no signature file at all
  kOtherKey,        // a valid signature under a key the stager does not carry
  kUnknownVersion,  // the build's signature, with a version word the stager does not know
};

typedef std::vector<std::pair<std::string, std::string>> FILES;  // name in the archive, contents

// The build's private key as PEM text; empty when the build carries the maker's public key.
inline const std::string &BuildPem() {
  static const std::string pem = [] {
    std::string text;
    if (strlen(KILN_BUILD_KEY_PEM) != 0) {
      KKEYERROR error;
      EXPECT_TRUE(KkeyFileRead(KILN_BUILD_KEY_PEM, &text, &error)) << error.text;
    }
    return text;
  }();
  return pem;
}

inline const std::string &OtherPem() {
  static const std::string pem = [] {
    std::string text;
    KKEYBYTES blob;
    KKEYERROR error;
    EXPECT_TRUE(KkeyGenerate(&text, &blob, &error)) << error.text;
    return text;
  }();
  return pem;
}

// The bytes of an archive holding script as "stager.lst" (unless script is null) and files.
inline RXABYTES ArchiveBytes(const char *script, const FILES &files, Signing signing) {
  std::vector<RXAINPUT> inputs;
  if (script) {
    RXAINPUT input;
    input.name = "stager.lst";
    input.data.assign(script, script + strlen(script));
    inputs.push_back(input);
  }
  for (const auto &file : files) {
    RXAINPUT input;
    input.name = file.first;
    input.data.assign(file.second.begin(), file.second.end());
    inputs.push_back(input);
  }
  RXAOPTIONS options;
  if (signing == Signing::kOtherKey) options.signingKey = OtherPem();
  else if (signing != Signing::kNone) options.signingKey = BuildPem();

  RXABYTES bytes;
  RXAERROR error;
  RXALAYOUT layout;
  EXPECT_TRUE(RxaLayoutBuild(inputs, options, &layout, &error)) << error.text;
  EXPECT_TRUE(RxaLayoutSerialise(layout, &bytes, &error)) << error.text;
  if (!options.signingKey.empty()) {
    EXPECT_TRUE(RxaLayoutSign(layout, options.signingKey, &bytes, &error)) << error.text;
  }
  if (signing == Signing::kUnknownVersion) {
    // The version word is counted as zero by the digest, so the signature itself still matches.
    int32_t slot = RxaHashFind(layout, RXA_SIGNATURE_NAME);
    EXPECT_GE(slot, 0);
    if (slot >= 0) {
      const BLOCKENTRY &block = layout.blocks[layout.hash[slot].blockIndex];
      const uint64_t at = (layout.prefix.size() + 511) / 512 * 512 + block.dataOffset;
      bytes.at(at) = 1;
    }
  }
  return bytes;
}

inline void WriteFile(const std::string &native, const std::string &contents, mode_t mode = 0644) {
  WriteAll(native, contents);
  chmod(native.c_str(), mode);
}

inline bool Exists(const std::string &native) {
  return std::filesystem::exists(native);
}

// The text of an error code as the log gives it.
inline std::string CodeText(uint32_t code) {
  return ErrorCodeText(code);
}

// A run of the stager's script work in an installation directory of its own.
class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    std::filesystem::create_directories(InstallNative());
    // The stager's own mode: a failed read is the script's failure, never a prompt or a crash.
    KArchiveSetIoErrorMode(KFILE_IOERR_FAIL, nullptr);
    LogReset();
#ifdef _WIN32
    // The programs the stager starts inherit our environment, and with it the marker's path.
    SetEnvironment("MARKS", Marker().c_str());
#endif
  }

  void TearDown() override {
    // Every way out of a run leaves the queue without storage, for the memory manager's sake.
    const ByteBuffer *queue = LaunchQueue();
    EXPECT_EQ(queue->count, 0u);
    EXPECT_EQ(queue->capacity, 0u);
    EXPECT_EQ(queue->data, nullptr);
    LogReset();
#ifdef _WIN32
    SetEnvironment("MARKS", nullptr);
#endif
  }

  // The installation directory in the system's form, and a file in it in the native form.
  std::string Install() const { return dir_.System("inst"); }
  std::string InstallNative(const std::string &name = "") const {
    return name.empty() ? dir_.Native("inst") : dir_.Native("inst/" + name);
  }
  std::string Marker() const { return dir_.Native("marker"); }

  // Writes an archive and returns its path in the system's form.
  std::string Archive(const char *script, const FILES &files = {},
                      Signing signing = Signing::kBuildKey) {
    RXABYTES bytes = ArchiveBytes(script, files, signing);
    std::string name = "patch" + std::to_string(++archives_) + ".rxa";
    WriteFile(dir_.Native(name), std::string(bytes.begin(), bytes.end()));
    return dir_.System(name);
  }

  // RunArchiveList over paths, in order.
  int Run(const std::vector<std::string> &paths) {
    std::string list;
    for (const std::string &path : paths) {
      list += path;
      list.push_back('\0');
    }
    list.push_back('\0');
    return RunArchiveList(list.data(), Install().c_str());
  }
  int RunScript(const char *script, const FILES &files = {}) { return Run({Archive(script, files)}); }

  // The log with its CR LF line ends read back as LF.
  static std::string Log() {
    char *copy = LogCopyText();
    std::string text;
    for (const char *at = copy; at && *at; ++at) {
      if (*at != '\r') text.push_back(*at);
    }
    LogFreeCopy(copy);
    return text;
  }

#ifdef _WIN32
  // A program in the installation directory: a copy of the mark program (MarkProgram.cpp), which
  // appends "NAME ARGUMENTS DIRECTORY" to the marker file; MarkerLines gives that line as "tag
  // ARGUMENTS" when the program ran in the installation directory, so that the cases read alike
  // on both systems and here also check where each program ran. Windows starts a program by its
  // format, so mode means nothing here, and before (a shell's lines) has no counterpart: these
  // programs leave their mark at once.
  void Program(const std::string &name, const std::string &tag, const std::string & = "",
               mode_t = 0755) {
    std::filesystem::copy_file(MARK_PROGRAM, InstallNative(name),
                               std::filesystem::copy_options::overwrite_existing);
    tags_[Folded(std::filesystem::path(InstallNative(name)).filename().string())] = tag;
  }
#else
  // A program in the installation directory: a shell script that appends a line to the marker
  // file. "$#" tells that the stager passes no arguments.
  void Program(const std::string &name, const std::string &tag, const std::string &before = "",
               mode_t mode = 0755) {
    WriteFile(InstallNative(name),
              "#!/bin/sh\n" + before + "echo \"" + tag + " $#\" >> '" + Marker() + "'\n", mode);
  }
#endif

  // The marker's text once it holds lines lines. The stager waits for each program it starts,
  // so this is at once what is there; the bounded wait only rides out a machine under load.
  std::string MarkerLines(size_t lines) {
    std::string text;
    for (int tries = 0; tries < 500; ++tries) {
      text = ReadAll(Marker());
      size_t count = 0;
      for (char c : text) count += c == '\n';
      if (count >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
#ifdef _WIN32
    return Tagged(text);
#else
    return text;
#endif
  }

#ifdef _WIN32
  // Names and directories compare without regard to case on Windows.
  static std::string Folded(std::string text) {
    for (char &c : text) {
      if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    }
    return text;
  }

  // The mark program's lines with the name of a program of Program() as its tag, for each line
  // whose program ran in the installation directory; any other line stays as it was.
  std::string Tagged(const std::string &text) const {
    std::istringstream in(text);
    std::string line, tagged;
    while (std::getline(in, line)) {
      const size_t name = line.find(' ');
      const size_t count = name == std::string::npos ? name : line.find(' ', name + 1);
      const auto tag = tags_.find(Folded(line.substr(0, name)));
      if (count != std::string::npos && tag != tags_.end() &&
          Folded(line.substr(count + 1)) == Folded(Install())) {
        tagged += tag->second + line.substr(name, count - name) + "\n";
      } else {
        tagged += line + "\n";
      }
    }
    return tagged;
  }

  std::map<std::string, std::string> tags_;  // by the program's file name, folded
#endif

  TempDir dir_;
  int archives_ = 0;
};

// The same, for the tests that need archives the stager verifies.
class SignedScriptRun : public ScriptRun {
 protected:
  void SetUp() override {
    ScriptRun::SetUp();
    if (BuildPem().empty()) {
      GTEST_SKIP() << "this build carries the maker's key; its private key is not here";
    }
  }
};

}  // namespace script_test
