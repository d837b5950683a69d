// rxa verify on a patch: the archive is checked against the key its stager carries, the key the
// player's run checks it with, and that key is judged against the expected one (rxa's own, or
// --key), so that neither a patch the stager accepts is called damaged nor a patch that brings
// a key of its own passes on its own word. An archive without a stager is checked as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/PlatError.h"
#include "tests/support/ToolRun.h"
#include "tests/tools/PeStubImage.h"
#include "tests/tools/RxaTestSupport.h"
#include "tools/kkey/Kkey.h"

namespace {

using namespace pe_stub;

constexpr char kVerified[] = "KARCHIVE_AUTH_VERIFIED\n";
constexpr char kExpected[] = "key: the stub's key is the expected key\n";
constexpr char kAnother[] = "key: the stub carries another key\n";

class RxaVerifyPatch : public RxaSignFixture {
 protected:
  void SetUp() override {
    Keygen("own");  // a key that a stub of the test's own carries
    Keygen("other");
    KKEYBYTES decoy;
    std::string decoyPem;
    ASSERT_TRUE(KkeyGenerate(&decoyPem, &decoy, nullptr));
    const std::string own = ReadAll(At("own.pub"));
    WriteAll(At("own-stub.exe"), PeStub({KKEYBYTES(own.begin(), own.end())}, decoy));
    WriteAll(At("stager.lst"), "Extract a\r\n");
    WriteAll(At("a"), "a");
  }

  // Builds out from stub (a file, or "" for none) signed with key.
  void Build(const std::string &out, const std::string &stub, const std::string &key) {
    std::vector<std::string> args = {"build", "-o", out, "--force", "--sign", key};
    if (!stub.empty()) args.insert(args.end(), {"--stub", stub});
    args.insert(args.end(), {"stager.lst", "a"});
    const Result built = Rxa(args);
    ASSERT_EQ(built.exit, 0) << built.err;
  }
};

TEST_F(RxaVerifyPatch, ChecksAgainstTheStubsKeyAndJudgesThatKey) {
  const bool buildKey = !std::string(KILN_BUILD_KEY_PEM).empty();
  Build("own.exe", "own-stub.exe", "own.pem");
  Build("own-tampered.exe", "own-stub.exe", "own.pem");
  // The first stored byte, stager.lst's, right behind the header.
  Flip("own-tampered.exe", (ReadAll(At("own-stub.exe")).size() + 511) / 512 * 512 + 32);
  if (buildKey) Build("build.exe", STAGER_PATH, KILN_BUILD_KEY_PEM);
  struct CASE {
    const char *what;
    bool needsBuildKey;
    std::vector<std::string> args;
    std::string out;
    int exit;
  } const cases[] = {
      // The README's patch: the build's stager, signed with the build's key, which rxa expects.
      {"the build's own patch", true, {"build.exe"}, std::string(kVerified) + kExpected, 0},
      {"the build's patch and another expected key", true, {"build.exe", "--key", "other.pub"},
       std::string(kVerified) + kAnother, 1},
      // A stub with a key of its own: the patch holds together, but it is not the maker's.
      {"a stub with its own key", false, {"own.exe"}, std::string(kVerified) + kAnother, 1},
      {"a stub with its own key, expected", false, {"own.exe", "--key", "own.pub"},
       std::string(kVerified) + kExpected, 0},
      {"a changed patch with the expected key", false, {"own-tampered.exe", "--key", "own.pub"},
       std::string("KARCHIVE_AUTH_BAD\n") + kExpected, 1},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsBuildKey && !buildKey) continue;
    std::vector<std::string> args = {"verify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result verified = Rxa(args);
    EXPECT_EQ(verified.out, c.out);
    EXPECT_EQ(verified.err, "");
    EXPECT_EQ(verified.exit, c.exit);
  }
}

// Without a stager in front (no prefix, or one that carries no key) the archive is checked
// against the expected key alone, and the verdict is the one line it was.
TEST_F(RxaVerifyPatch, AnArchiveWithoutAStubIsCheckedAsBefore) {
  WriteAll(At("prefix"), Pattern(700, 3));
  Build("plain.rxa", "", "own.pem");
  const Result prefixed = Rxa({"build", "-o", "prefixed.rxa", "--prefix", "prefix", "--sign",
                               "own.pem", "stager.lst", "a"});
  ASSERT_EQ(prefixed.exit, 0) << prefixed.err;
  for (const char *archive : {"plain.rxa", "prefixed.rxa"}) {
    SCOPED_TRACE(archive);
    EXPECT_EQ(Verdict({archive, "--key", "own.pub"}), kVerified);
    EXPECT_EQ(Verdict({archive, "--key", "other.pub"}), "KARCHIVE_AUTH_BAD\n");
  }
}

// A stub whose key cannot be read: one line naming the damage, and no verdict.
TEST_F(RxaVerifyPatch, AStubWhoseKeyCannotBeReadIsNamed) {
  KKEYBYTES key, other;
  std::string pem, otherPem;
  ASSERT_TRUE(KkeyGenerate(&pem, &key, nullptr));
  ASSERT_TRUE(KkeyGenerate(&otherPem, &other, nullptr));
  WriteAll(At("two-stub.exe"), PeStub({key, other}, other));
  Build("two.exe", "two-stub.exe", "own.pem");
  const Result verified = Rxa({"verify", "two.exe", "--key", "own.pub"});
  EXPECT_EQ(verified.exit, 1);
  EXPECT_EQ(verified.out, "");
  EXPECT_EQ(verified.err, "rxa: stub of \"two.exe\": carries more than one key: " +
                              CodeText(ERROR_INVALID_DATA) + "\n");
}

}  // namespace
