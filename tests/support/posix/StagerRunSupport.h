// What the end-to-end stager tests share on Linux: a sandbox per test (its own registry, game,
// CD, patch, source and scratch directories, and the XDG_RUNTIME_DIR that holds its instance
// events), patch executables built with rxa, runs of the real program without a display, and the
// log, registry values and game directory read back afterwards. What the runs must give is in
// StagerRunExpectations.h, which the Windows tests share.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ScopedEnv.h"
#include "tests/support/StagerRunExpectations.h"
#include "TempRegistry.h"
#include "ToolRun.h"
#include "tests/support/posix/XvfbSession.h"
#include "kiln/err/KErr.h"
#include "kiln/util/KReg.h"
#include "platform/PlatEvent.h"
#include "platform/PlatError.h"
#include "platform/PlatRegistry.h"

namespace stager_run {

namespace fs = std::filesystem;

// The time line the header writes for t, local time.
inline std::string TimeLine(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  return TimeLine(local.tm_hour, local.tm_min, local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
}

class StagerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(KILN_BUILD_KEY_PEM).empty()) {
      GTEST_SKIP() << "the build carries the maker's public key, so no patch can be signed here";
    }
    game_ = registry_.Base().Native("game");
    cd_ = registry_.Base().Native("cd");
    patchDir_ = registry_.Base().Native("patch");
    src_ = registry_.Base().Native("src");
    scratch_ = registry_.Base().Native("scratch");
    for (const std::string &dir : {game_, cd_, patchDir_, src_, scratch_}) {
      fs::create_directories(dir);
    }
    patch_ = patchDir_ + "/patch.exe";
    // The runs inherit it, and so do the events this process makes: the test's stagers and the
    // updater's event it makes itself meet each other, never another test's or the user's own.
    ASSERT_EQ(mkdir(RuntimeDir().c_str(), 0700), 0) << RuntimeDir();
    runtime_.emplace("XDG_RUNTIME_DIR", RuntimeDir().c_str());
    Program("QXUPDATE.EXE", "echo updater >> \"$MARKS\"\n");
  }

  // A program in the game directory: a shell script that the stager starts by its path alone.
  void Program(const std::string &name, const std::string &body) {
    const std::string path = game_ + "/" + name;
    WriteAll(path, "#!/bin/sh\nMARKS=" + Quote(Marks()) + "\n" + body);
    chmod(path.c_str(), 0755);
  }

  // A program in the game directory that leaves its stem as its mark; its file name.
  std::string Tool(const std::string &stem) {
    Program(stem + ".sh", "echo " + stem + " >> \"$MARKS\"\n");
    return stem + ".sh";
  }

  // A program in the game directory that leaves its stem and the number of its arguments as its
  // mark; its file name. CountingMark is the mark it leaves when started as it should be.
  std::string CountingTool(const std::string &stem) {
    Program(stem + ".sh", "echo \"" + stem + " $#\" >> \"$MARKS\"\n");
    return stem + ".sh";
  }
  std::string CountingMark(const std::string &stem) const { return stem + " 0\n"; }

  // The mark the stand-in updater leaves.
  std::string UpdaterMark() const { return "updater\n"; }

  // name inside the test's sandbox, and the sandbox itself.
  std::string At(const std::string &name) const { return registry_.Base().Native(name); }
  const std::string &Sandbox() const { return registry_.Base().Path(); }

  // The root of the file system the runs see.
  static constexpr char kRoot[] = "/";

  // The XDG_RUNTIME_DIR of the test's runs, and of this process while the test runs.
  std::string RuntimeDir() const { return registry_.Base().Native("run"); }

  // Where the started programs leave their marks.
  std::string Marks() const { return registry_.Base().Native("marks"); }
  std::string MarksText() const { return Exists(Marks()) ? ReadAll(Marks()) : ""; }

  void SetInstall(bool withCd = true) {
    ASSERT_TRUE(KRegSetText("Archives", "VorgathInstall", 0, Win(game_).c_str()));
    // The CD directory carries a trailing backslash, which the joined path must not double.
    if (withCd) {
      ASSERT_TRUE(KRegSetText("Archives", "VorgathCD", 0, (Win(cd_) + "\\").c_str()));
    }
  }

  // Builds the patch executable from script and the files (archive name, contents), signed with
  // the build's key unless signing says otherwise ("" unsigned, or a key file).
  void BuildPatch(const std::string &script,
                  const std::vector<std::pair<std::string, std::string>> &files = {},
                  const std::string &signing = KILN_BUILD_KEY_PEM) {
    // --force: the stager's own refusals (names out of the directory, unsigned patches) are
    // tested with patches that rxa would refuse to build.
    std::vector<std::string> args = {"build", "-o", patch_, "--stub", STAGER_PATH, "--force",
                                     "--compress", "multi:huffman+implode"};
    if (!signing.empty()) {
      args.push_back("--sign");
      args.push_back(signing);
    }
    WriteAll(src_ + "/stager.lst", script);
    args.push_back(src_ + "/stager.lst=stager.lst");
    int n = 0;
    for (const auto &file : files) {
      const std::string path = src_ + "/file" + std::to_string(n++);
      WriteAll(path, file.second);
      args.push_back(path + "=" + file.first);
    }
    Result built = RunShell(CommandLine(RXA_PATH, args), scratch_);
    ASSERT_EQ(built.exit, 0) << built.err;
  }

  // Makes the patch with rxa make-patch from the trees oldTree and newTree, with the stager in
  // front and the build's key, and extra after those arguments; what rxa printed.
  Result MakePatch(const std::string &oldTree, const std::string &newTree,
                   const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"make-patch", "--old", oldTree, "--new", newTree,
                                     "--stub", STAGER_PATH, "--sign", KILN_BUILD_KEY_PEM,
                                     "-o", patch_};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunShell(CommandLine(RXA_PATH, args), scratch_);
  }

  // Runs the patch without a display; extra is put in front of the command (environment), and
  // shell before the whole command, in the shell that starts it (limits, traps).
  Result Run(const std::string &extra = "", const std::string &shell = "") {
    before_ = time(nullptr);
    Result run = RunShell(shell + " env -u DISPLAY -u WAYLAND_DISPLAY " + extra + " " +
                              Quote(patch_),
                          scratch_);
    after_ = time(nullptr);
    return run;
  }

  // Runs the patch without a display with args after its name, in directory (the scratch
  // directory when none is given), with the extra environment entries ("NAME=value"): the form
  // the Windows fixture has.
  Result Run(const std::vector<std::string> &args,
             const std::vector<std::string> &environment = {},
             const std::string &directory = "") {
    std::string extra;
    for (const std::string &entry : environment) extra += Quote(entry) + " ";
    extra += Quote(patch_);
    for (const std::string &arg : args) extra += " " + Quote(arg);
    before_ = time(nullptr);
    Result run = RunShell("env -u DISPLAY -u WAYLAND_DISPLAY " + extra, scratch_, directory);
    after_ = time(nullptr);
    return run;
  }

  std::string LogPath() const { return patchDir_ + "/stager.log"; }
  std::string Log() const { return Exists(LogPath()) ? ReadAll(LogPath()) : "<no log>"; }

  // The log's text after its header, once the header is checked line by line.
  std::string AfterHeader() {
    return TextAfterHeader(Log(), {TimeLine(before_), TimeLine(after_)});
  }

  std::string Value(const char *name, uint32_t *type = nullptr) {
    return UpdaterSetting(name, type);
  }

  TempRegistry registry_;
  std::optional<ScopedEnv> runtime_;
  std::string game_, cd_, patchDir_, patch_, src_, scratch_;
  time_t before_ = 0, after_ = 0;
};

}  // namespace stager_run
