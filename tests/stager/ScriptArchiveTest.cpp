// The patch archive in front of its script: an archive that cannot be opened or whose signature
// is not verified fails the run before any line of its script acts, and a verified archive
// without a script fails without a line of its own.
#include "ScriptTestSupport.h"

#include "kiln/err/KErr.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatError.h"

using namespace script_test;

namespace {

// The script every archive here carries: were it run, old.txt would go and the updater start.
constexpr char kScript[] = "Delete old.txt\n";

class PatchArchive : public ScriptRun {
 protected:
  void SetUp() override {
    ScriptRun::SetUp();
    WriteFile(InstallNative("old.txt"), "old");
    Program("QXUPDATE.EXE", "updater");
  }
  void TearDown() override {
    PlatCryptoSetLibraryName(nullptr);
    ScriptRun::TearDown();
  }

  void ExpectNothingDone() {
    EXPECT_TRUE(Exists(InstallNative("old.txt")));
    EXPECT_FALSE(Exists(Marker()));
  }
};

TEST_F(PatchArchive, VerifiedArchiveRunsItsScript) {
  if (BuildPem().empty()) GTEST_SKIP() << "this build carries the maker's key";
  EXPECT_TRUE(Run({Archive(kScript)}));
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(Exists(InstallNative("old.txt")));
  EXPECT_EQ(MarkerLines(1), "updater 0\n");
}

TEST_F(PatchArchive, UnverifiedArchiveFailsBeforeItsScript) {
  struct Case {
    const char *name;
    Signing signing;
    const char *library;  // the cryptography library the check loads; null: the system's
    bool needsBuildKey;
  } cases[] = {
      {"unsigned", Signing::kNone, nullptr, false},
      {"signed with another key", Signing::kOtherKey, nullptr, false},
      {"unknown signature version", Signing::kUnknownVersion, nullptr, true},
      {"no verdict without the cryptography library", Signing::kBuildKey,
       "libkiln-no-such-crypto.so", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsBuildKey && BuildPem().empty()) continue;
    LogReset();
    const std::string archive = Archive(kScript, {}, c.signing);
    PlatCryptoSetLibraryName(c.library);
    EXPECT_FALSE(Run({archive}));
    PlatCryptoSetLibraryName(nullptr);
    EXPECT_EQ(Log(), "ERROR: unable to authenticate archive\n\n");
    ExpectNothingDone();
  }
}

TEST_F(PatchArchive, ArchiveThatCannotBeOpened) {
  WriteFile(dir_.Native("text.rxa"), std::string(2048, 't'));
  WriteFile(dir_.Native("empty.rxa"), "");
  struct Case {
    std::string path;
    uint32_t code;
  } cases[] = {
      {dir_.System("missing.rxa"), ERROR_FILE_NOT_FOUND},
      {dir_.System("text.rxa"), KILN_ERROR_NOT_ARCHIVE},
      {dir_.System("empty.rxa"), KILN_ERROR_NOT_ARCHIVE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    LogReset();
    EXPECT_FALSE(Run({c.path}));
    EXPECT_EQ(Log(), "ERROR: unable to open patch archive '" + c.path + "'\n" + CodeText(c.code) +
                         "\n\n");
    ExpectNothingDone();
  }
}

TEST_F(PatchArchive, LaterArchiveFailsAfterEarlierScriptsActed) {
  if (BuildPem().empty()) GTEST_SKIP() << "this build carries the maker's key";
  WriteFile(InstallNative("first.txt"), "x");
  // Scripts act at once, archive by archive: the first one's deletion stands, the rest of the
  // list is not looked at.
  EXPECT_FALSE(Run({Archive("Delete first.txt\n"), dir_.System("missing.rxa"), Archive(kScript)}));
  EXPECT_EQ(Log(), "ERROR: unable to open patch archive '" + dir_.System("missing.rxa") + "'\n" +
                       CodeText(ERROR_FILE_NOT_FOUND) + "\n\n");
  EXPECT_FALSE(Exists(InstallNative("first.txt")));
  ExpectNothingDone();
}

TEST_F(PatchArchive, ArchiveWithoutScript) {
  if (BuildPem().empty()) GTEST_SKIP() << "this build carries the maker's key";
  // The run's result line tells of the failure; the script step adds no line of its own.
  EXPECT_FALSE(Run({Archive(nullptr, {{"other.txt", "x"}})}));
  EXPECT_EQ(Log(), "");
  ExpectNothingDone();
}

}  // namespace
