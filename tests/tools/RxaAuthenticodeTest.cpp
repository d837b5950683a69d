// A Windows patch signed for Windows: the certificate table that signing appends behind the
// archive leaves every command able to read the patch, show tells whether the table is there,
// and build and make-patch refuse a stub that is signed already (the archive behind it would
// break its signature). The tables here are patterns in place of a real signature, which rxa
// never reads; tests/stager/run/win32/ signs a real patch and runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/PlatError.h"
#include "tests/support/ToolRun.h"
#include "tests/tools/PeStubImage.h"
#include "tests/tools/RxaTestSupport.h"
#include "tools/kkey/Kkey.h"

namespace {

namespace fs = std::filesystem;
using namespace pe_stub;

class RxaAuthenticode : public RxaFixture {
 protected:
  void SetUp() override {
    std::string pem, otherPem;
    KKEYBYTES other;
    ASSERT_TRUE(KkeyGenerate(&pem, &key_, nullptr));
    ASSERT_TRUE(KkeyGenerate(&otherPem, &other, nullptr));
    WriteAll(At("key.pem"), pem);
    WriteAll(At("key.pub"), std::string(key_.begin(), key_.end()));
    stub_ = PeStub({key_}, other);
    WriteAll(At("stager.exe"), stub_);
    WriteAll(At("stager.lst"), "Extract notes.txt\r\n");
    WriteAll(At("notes.txt"), "the notes\n");
    MakeTree(At("old"), {{"notes.txt", "old"}});
    MakeTree(At("new"), {{"notes.txt", "the notes\n"}});
  }

  std::string Show(const std::string &patch) {
    return Rxa({"show", patch, "--key", "key.pub"}).out;
  }

  KKEYBYTES key_;
  std::string stub_;
};

TEST_F(RxaAuthenticode, ASignedPatchReadsAsItDidBeforeSigning) {
  const Result built = Rxa({"build", "-o", "patch.exe", "--stub", "stager.exe", "--sign",
                            "key.pem", "stager.lst", "notes.txt"});
  ASSERT_EQ(built.exit, 0) << built.err;
  const std::string patch = ReadAll(At("patch.exe"));
  ASSERT_NE(patch.size() % 8, 0u) << "the table's offset must be rounded up";
  WriteAll(At("signed.exe"), Signed(patch));

  EXPECT_EQ(Rxa({"verify", "signed.exe", "--key", "key.pub"}).out,
            "KARCHIVE_AUTH_VERIFIED\nkey: the stub's key is the expected key\n");
  const std::string shown = Show("signed.exe");
  EXPECT_NE(shown.find("verdict   KARCHIVE_AUTH_VERIFIED, against the key \"key.pub\"\n"
                       "Authenticode signature: present\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(Show("patch.exe").find("Authenticode signature: absent\n"), std::string::npos);
  EXPECT_EQ(Rxa({"list", "signed.exe"}).out, Rxa({"list", "patch.exe"}).out);
  EXPECT_EQ(Rxa({"cat", "signed.exe", "notes.txt"}).out, "the notes\n");
  const Result extracted = Rxa({"extract", "signed.exe", "notes.txt", "-C", "out"});
  EXPECT_EQ(extracted.exit, 0) << extracted.err;
  EXPECT_EQ(ReadAll(At("out/notes.txt")), "the notes\n");

  // info: the same header, the table named, and the bytes behind the archive counted with it.
  const std::string info = Rxa({"info", "signed.exe"}).out;
  const uint32_t offset = (uint32_t)(patch.size() + 7) / 8 * 8;
  EXPECT_NE(info.find("trailing bytes    " + std::to_string(offset - patch.size() + 1488) +
                      "\ncertificate table offset " + std::to_string(offset) + ", 1488 bytes\n"),
            std::string::npos)
      << info;
  EXPECT_EQ(info.substr(0, info.find("trailing")),
            Rxa({"info", "patch.exe"}).out.substr(0, info.find("trailing")));

  // A table that does not start where signing puts it is not this patch's: no archive at all.
  std::string moved = Signed(patch + std::string(8, '\0'));
  WriteAll(At("moved.exe"), moved);
  const Result refused = Rxa({"verify", "moved.exe", "--key", "key.pub"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.err, "rxa: archive \"moved.exe\": not an RXA archive\n");
}

TEST_F(RxaAuthenticode, ASignedStubIsRefusedBeforeAnythingIsWritten) {
  WriteAll(At("signed-stub.exe"), Signed(stub_));
  const std::string why =
      "carries a certificate table (an Authenticode signature) already, which would not cover "
      "the archive: sign the patch, not the stub";
  const Result built = Rxa({"build", "-o", "patch.exe", "--stub", "signed-stub.exe", "--sign",
                            "key.pem", "stager.lst", "notes.txt"});
  EXPECT_EQ(built.exit, 1);
  EXPECT_EQ(built.err, "rxa: stub \"signed-stub.exe\": " + why + "\n");
  EXPECT_FALSE(fs::exists(At("patch.exe")));

  const Result made = Rxa({"make-patch", "--old", "old", "--new", "new", "--stub",
                           "signed-stub.exe", "--sign", "key.pem", "-o", "made.exe"});
  EXPECT_EQ(made.exit, 1);
  EXPECT_EQ(made.err, "rxa: stub \"signed-stub.exe\": " + why + ": " +
                          CodeText(ERROR_INVALID_DATA) + "\n");
  EXPECT_FALSE(fs::exists(At("made.exe")));

  // Forced, the patch is made with a warning, and show says the signature is the stub's.
  const Result forced = Rxa({"build", "-o", "patch.exe", "--force", "--stub", "signed-stub.exe",
                             "--sign", "key.pem", "stager.lst", "notes.txt"});
  EXPECT_EQ(forced.exit, 0);
  EXPECT_EQ(forced.err, "rxa: warning: stub \"signed-stub.exe\": " + why + "\n");
  EXPECT_NE(Show("patch.exe").find("Authenticode signature: present, but in front of the "
                                   "archive, which it does not cover\n"),
            std::string::npos);
}

}  // namespace
