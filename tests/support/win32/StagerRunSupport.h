// What the end-to-end stager tests share on Windows, where they run under Wine: a sandbox per test
// on the prefix's C: drive (game, CD, patch, source and scratch directories), patch executables
// built by the build machine's rxa (a Linux program, so every run also checks that a patch made
// on Linux runs here) or by rxa.exe, runs of the real program without a display, and the log,
// registry values, game directory and started programs read back.
//
// Every process of the prefix shares HKEY_LOCAL_MACHINE and the named events, and the stager
// uses fixed keys and event names, so the tests that run a stager in the build's prefix run one
// at a time (their CTest lock wine_stager), each from a state of its own: the game's and the
// updater's keys are deleted before and after it, and it sets the values it needs in the real
// registry. Programs the scripts start are copies of the mark program
// (tests/stager/run/win32/MarkProgram.cpp).
#pragma once
#include <gtest/gtest.h>
#include <process.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ToolRun.h"
#include "kiln/util/KReg.h"
#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatRegistry.h"
#include "platform/PlatTime.h"
#include "tests/support/StagerRunExpectations.h"

namespace stager_run {

namespace fs = std::filesystem;

// A path of the prefix's drives as the build machine has it: C: is the prefix's drive_c and Z:
// the build machine's root.
inline std::string UnixPath(const std::string &windows) {
  std::string path = windows;
  for (char &c : path) {
    if (c == '\\') c = '/';
  }
  if (path.size() >= 2 && path[1] == ':') {
    if (path[0] == 'C' || path[0] == 'c') return KILN_WINE_DRIVE_C + path.substr(2);
    if (path[0] == 'Z' || path[0] == 'z') return path.substr(2);
  }
  ADD_FAILURE() << "no path of the build machine for " << windows;
  return path;
}

// A file of the build (a path of the build machine) as Windows reaches it, through Z:.
inline std::string BuildFile(const std::string &path) {
  return "Z:" + Win(path);
}

inline std::string TimeLine(const PLATTIME &time) {
  return TimeLine(time.hour, time.minute, time.month, time.day, time.year);
}

// The names whose contents differ between two readings of a tree (files that came, went or
// changed), for a failure message that does not print the files: some are programs.
inline std::vector<std::string> ChangedNames(const CONTENTS &before, const CONTENTS &after) {
  std::vector<std::string> changed;
  for (const auto &entry : before) {
    auto found = after.find(entry.first);
    if (found == after.end() || found->second != entry.second) changed.push_back(entry.first);
  }
  for (const auto &entry : after) {
    if (!before.count(entry.first)) changed.push_back(entry.first);
  }
  return changed;
}

class StagerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(KILN_BUILD_KEY_PEM).empty()) {
      GTEST_SKIP() << "the build carries the maker's public key, so no patch can be signed here";
    }
    // A Windows program under Wine takes its X display from the Linux environment of the Wine
    // process that started it, whatever the environment block it was given says; so every run
    // started from here has this process's display, and with one a failed run would wait in
    // its dialog for a user.
    const char *display = getenv("DISPLAY");
    if (display && display[0]) {
      GTEST_SKIP() << "the runs need no display, and DISPLAY is " << display
                   << ": run these tests without it";
    }
    ClearRegistry();
    // C:\kiln-run\<process>-<count>: a directory that no earlier run left behind.
    static int made = 0;
    std::error_code error;
    fs::create_directories(kSandboxes, error);
    while (sandbox_.empty() && made < 1000) {
      const std::string dir = std::string(kSandboxes) + "\\" + std::to_string(_getpid()) + "-" +
                              std::to_string(++made);
      if (fs::create_directory(dir, error)) sandbox_ = dir;
    }
    ASSERT_FALSE(sandbox_.empty()) << "no sandbox below " << kSandboxes;
    game_ = At("game");
    cd_ = At("cd");
    patchDir_ = At("patch");
    src_ = At("src");
    scratch_ = At("scratch");
    for (const std::string &dir : {game_, cd_, patchDir_, src_, scratch_}) {
      fs::create_directories(dir);
    }
    patch_ = patchDir_ + "\\patch.exe";
    Program("QXUPDATE.EXE");
  }

  void TearDown() override {
    ClearRegistry();
    // rm, not std::filesystem: the links that the tests make are removed, never followed.
    if (!sandbox_.empty()) RunLinuxProgram({"/bin/rm", "-rf", UnixPath(sandbox_)}, kSandboxes);
  }

  static void ClearRegistry() {
    PlatRegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Quenlin Entertainment");
    PlatRegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Orrenet\\Patch");
  }

  // name inside the sandbox, and the sandbox itself.
  std::string At(const std::string &name) const { return sandbox_ + "\\" + name; }
  const std::string &Sandbox() const { return sandbox_; }

  // The root of the drive the runs are on.
  static constexpr char kRoot[] = "C:\\";

  // A program in the game directory: the mark program under that name.
  void Program(const std::string &name) {
    fs::copy_file(MARK_PROGRAM, game_ + "\\" + name, fs::copy_options::overwrite_existing);
  }

  // Where the started programs leave their marks, and the line a program leaves when the stager
  // starts it as it should: no arguments, in the game directory.
  std::string Marks() const { return At("marks.txt"); }
  std::string MarksText() const { return Exists(Marks()) ? ReadAll(Marks()) : ""; }
  std::string Mark(const std::string &name) const { return name + " 0 " + game_ + "\n"; }

  // A program in the game directory, the mark program as stem.exe; its file name.
  std::string Tool(const std::string &stem) {
    Program(stem + ".exe");
    return stem + ".exe";
  }

  // The same as Tool, for the tests both systems share: the mark program's mark has the number
  // of its arguments (and its directory), the mark CountingMark gives.
  std::string CountingTool(const std::string &stem) { return Tool(stem); }
  std::string CountingMark(const std::string &stem) const { return Mark(stem + ".exe"); }

  // The mark the updater leaves when the stager starts it.
  std::string UpdaterMark() const { return Mark("QXUPDATE.EXE"); }

  void SetInstall(bool withCd = true) {
    ASSERT_TRUE(KRegSetText("Archives", "VorgathInstall", 0, game_.c_str()));
    // The CD directory carries a trailing backslash, which the joined path must not double.
    if (withCd) {
      ASSERT_TRUE(KRegSetText("Archives", "VorgathCD", 0, (cd_ + "\\").c_str()));
    }
  }

  // Runs a program of the build machine in the scratch directory.
  Result RunLinux(const std::vector<std::string> &argv) { return RunLinuxProgram(argv, scratch_); }

  // A symbolic link at path (inside the sandbox) to target, a path of the build machine or one
  // relative to the link. Wine makes none (its CreateSymbolicLink makes nothing), so ln does.
  void Link(const std::string &target, const std::string &path) {
    Result made = RunLinux({"/bin/ln", "-s", target, UnixPath(path)});
    ASSERT_EQ(made.exit, 0) << made.err;
  }
  bool IsLink(const std::string &path) {
    return RunLinux({"/usr/bin/test", "-L", UnixPath(path)}).exit == 0;
  }

  typedef std::vector<std::pair<std::string, std::string>> FILES;  // archive name, contents

  // Builds the patch executable with the build machine's rxa from script and the files, signed
  // with the build's key unless signing says otherwise ("" unsigned, or a key file of the build
  // machine).
  void BuildPatch(const std::string &script, const FILES &files = {},
                  const std::string &signing = KILN_BUILD_KEY_PEM) {
    // --force: the stager's own refusals (names out of the directory, unsigned patches) are
    // tested with patches that rxa would refuse to build.
    std::vector<std::string> argv = {KILN_HOST_RXA, "build", "-o", UnixPath(patch_), "--stub",
                                     STAGER_PATH, "--force", "--compress",
                                     "multi:huffman+implode"};
    if (!signing.empty()) {
      argv.push_back("--sign");
      argv.push_back(signing);
    }
    for (const auto &input : Inputs(script, files)) {
      argv.push_back(UnixPath(input.first) + "=" + input.second);
    }
    Result built = RunLinux(argv);
    ASSERT_EQ(built.exit, 0) << built.err;
  }

  // The same patch built by rxa.exe, with Windows paths throughout.
  void BuildPatchWithRxaExe(const std::string &script, const FILES &files = {}) {
    std::vector<std::string> args = {"build", "-o", patch_, "--stub", BuildFile(STAGER_PATH),
                                     "--force", "--compress", "multi:huffman+implode",
                                     "--sign", BuildFile(KILN_BUILD_KEY_PEM)};
    for (const auto &input : Inputs(script, files)) {
      args.push_back(input.first + "=" + input.second);
    }
    Result built = RunProgram(RXA_EXE_PATH, args, scratch_, scratch_);
    ASSERT_EQ(built.exit, 0) << built.err;
  }

  // Makes the patch with the build machine's rxa make-patch from the trees oldTree and newTree
  // (in the sandbox), with stager.exe in front and the build's key, and extra after those
  // arguments; what rxa printed.
  Result MakePatch(const std::string &oldTree, const std::string &newTree,
                   const std::vector<std::string> &extra = {}) {
    std::vector<std::string> argv = {KILN_HOST_RXA, "make-patch", "--old", UnixPath(oldTree),
                                     "--new", UnixPath(newTree), "--stub", STAGER_PATH,
                                     "--sign", KILN_BUILD_KEY_PEM, "-o", UnixPath(patch_)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunLinux(argv);
  }

  // The environment of a run: the marks file for the programs it starts.
  std::vector<std::string> RunEnvironment(const std::vector<std::string> &extra = {}) const {
    std::vector<std::string> environment = {"MARKS=" + Marks()};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
  }

  // Runs the patch with args after its name, in directory (the scratch directory when none is
  // given), with the extra environment entries ("NAME=value").
  Result Run(const std::vector<std::string> &args = {},
             const std::vector<std::string> &environment = {},
             const std::string &directory = "") {
    PlatTimeLocal(&before_);
    Result run = RunProgramWith(patch_, args, directory.empty() ? scratch_ : directory,
                                RunEnvironment(environment));
    PlatTimeLocal(&after_);
    return run;
  }

  // Starts the patch at path and leaves it running.
  bool StartStager(RunningProgram *stager, const std::string &path,
                   const std::vector<std::string> &environment = {}) {
    PlatTimeLocal(&before_);
    return stager->Start(path, {}, scratch_, RunEnvironment(environment));
  }

  // Waits up to 20 s for the marks to hold text.
  std::string MarksOnceWritten() {
    for (int waited = 0; MarksText().empty() && waited < 20000; waited += 20) PlatSleep(20);
    return MarksText();
  }

  std::string LogPath() const { return patchDir_ + "\\stager.log"; }
  std::string Log() const { return Exists(LogPath()) ? ReadAll(LogPath()) : "<no log>"; }

  // The log's text after its header, once the header is checked line by line.
  std::string AfterHeader() {
    return TextAfterHeader(Log(), {TimeLine(before_), TimeLine(after_)});
  }

  std::string Value(const char *name, uint32_t *type = nullptr) {
    return UpdaterSetting(name, type);
  }

  static constexpr char kSandboxes[] = "C:\\kiln-run";

  std::string sandbox_, game_, cd_, patchDir_, patch_, src_, scratch_;
  PLATTIME before_ = {}, after_ = {};

 private:
  // The script and the files written to the source directory: each one's path and its name in
  // the archive, for rxa's PATH=NAME arguments.
  FILES Inputs(const std::string &script, const FILES &files) {
    WriteAll(src_ + "\\stager.lst", script);
    FILES inputs = {{src_ + "\\stager.lst", "stager.lst"}};
    int n = 0;
    for (const auto &file : files) {
      const std::string path = src_ + "\\file" + std::to_string(n++);
      WriteAll(path, file.second);
      inputs.push_back({path, file.first});
    }
    return inputs;
  }
};

}  // namespace stager_run
