// A Windows stager as the stub of build, make-patch and show: its key is the data of its key
// resource, found through the program's resource directory, and nothing else in the file, and
// a stub whose headers or directory are damaged is refused with one line naming the damage.
// The stubs are small PE images made here; the Windows build's own stager.exe is checked
// against the host rxa by tests/win32/StagerStub.sh.
#include <gtest/gtest.h>
#include <stdint.h>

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

// Gives each test a signing pair, a second pair and the inputs for both ways of making a patch.
// key_ is what a good stub carries and key.pem signs for it, while other_ is handed to PeStub as
// the decoy, so a reader that took any key found in the file, not the one in the resource, would
// pick the wrong one.
class RxaStubPe : public RxaFixture {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can rely on both pairs and
  // all the files being there.
  void SetUp() override {
    std::string otherPem;
    ASSERT_TRUE(KkeyGenerate(&pem_, &key_, nullptr));
    ASSERT_TRUE(KkeyGenerate(&otherPem, &other_, nullptr));
    // The same pair is kept in memory and on disk: the stubs are built from key_, while the
    // commands read key.pem and key.pub from the work directory.
    WriteAll(At("key.pem"), pem_);
    WriteAll(At("key.pub"), std::string(key_.begin(), key_.end()));
    // Only the private half is written, since the commands here just sign with this pair; its
    // public half reaches the stubs through other_.
    WriteAll(At("other.pem"), otherPem);
    WriteAll(At("stager.lst"), "Extract a\r\n");
    WriteAll(At("a"), "a");
    // The two trees differ in the content of one file, so make-patch has a change to put in the
    // patch.
    MakeTree(At("old"), {{"a.txt", "a"}});
    MakeTree(At("new"), {{"a.txt", "b"}});
  }

  // The private key that matches key_, in the form --sign reads from a file.
  std::string pem_;
  // Public key blobs: key_ belongs in the stub's key resource, other_ is the decoy and also serves
  // as a second, conflicting resource key.
  KKEYBYTES key_, other_;
};

TEST_F(RxaStubPe, TheStubGoesInFrontOfTheArchiveWithTheKeyOfItsResource) {
  const std::string stub = PeStub({key_}, other_);
  // The stub must not end on a 512 byte boundary, or no padding would be needed and the comparison
  // below would not cover it.
  ASSERT_NE(stub.size() % 512, 0u);
  // Rounds up to the next multiple of 512, where the archive header is expected. A stub of 1000
  // bytes, for example, gives 1511 / 512 = 2, so offset 1024 with 24 zero bytes of padding.
  const size_t headerOffset = (stub.size() + 511) / 512 * 512;
  WriteAll(At("stager.exe"), stub);

  Result built = Rxa({"build", "-o", "patch.exe", "--stub", "stager.exe", "--sign", "key.pem",
                      "stager.lst", "a"});
  ASSERT_EQ(built.exit, 0) << built.err;
  EXPECT_EQ(built.err, "");
  // Same inputs and key but no stub. Signing is repeatable, so these bytes can be compared
  // directly with the tail of the patch.
  ASSERT_EQ(Rxa({"build", "-o", "plain.rxa", "--sign", "key.pem", "stager.lst", "a"}).exit, 0);
  const std::string patch = ReadAll(At("patch.exe"));
  // The patch is exactly stub, zero padding and archive: the stub goes in unaltered, and the
  // archive, its signature included, does not depend on what stands before it.
  EXPECT_EQ(patch, stub + std::string(headerOffset - stub.size(), '\0') + ReadAll(At("plain.rxa")));
  // No --key is given, so show has to get the key from the stub's resource. With the decoy it
  // could not report a verified signature.
  Result shown = Rxa({"show", "patch.exe"});
  EXPECT_EQ(shown.exit, 0) << shown.out;
  EXPECT_EQ(shown.out.rfind("verdict   KARCHIVE_AUTH_VERIFIED, against the key built into the "
                            "stub\n", 0), 0u) << shown.out;

  Result made = Rxa({"make-patch", "--old", "old", "--new", "new", "--stub", "stager.exe",
                     "--sign", "key.pem", "-o", "made.exe"});
  ASSERT_EQ(made.exit, 0) << made.err;
  const std::string madeBytes = ReadAll(At("made.exe"));
  // Only the part before the header is compared, because make-patch puts other files into its
  // archive than the build above did.
  EXPECT_EQ(madeBytes.substr(0, headerOffset), patch.substr(0, headerOffset));
  EXPECT_NE(Rxa({"info", "made.exe"}).out.find("header offset     " +
                                               std::to_string(headerOffset) + "\n"),
            std::string::npos);
  // With --key, verify gives the verdict against that key and adds a second line that compares it
  // with the key in the stub.
  EXPECT_EQ(Rxa({"verify", "made.exe", "--key", "key.pub"}).out,
            "KARCHIVE_AUTH_VERIFIED\nkey: the stub's key is the expected key\n");
  EXPECT_EQ(Rxa({"show", "made.exe"}).exit, 0);

  // The decoy behind the section is another key: a build signed with it would not run.
  Result other = Rxa({"build", "-o", "other.exe", "--stub", "stager.exe", "--sign", "other.pem",
                      "stager.lst", "a"});
  // The signature itself would be valid for other.pem; the build fails because the key differs
  // from the one in the resource.
  EXPECT_EQ(other.exit, 1);
  EXPECT_EQ(other.err, "rxa: key \"other.pem\": is not the key built into the stub "
                       "\"stager.exe\", so the stager would refuse to run the patch\n");

  // The same key in two languages is still one key.
  WriteAll(At("two.exe"), PeStub({key_, key_}, other_));
  // PeStub is given key_ twice here. Equal duplicates are accepted without a warning; two
  // different keys are refused, as the first case of the next test shows.
  Result two = Rxa({"build", "-o", "two-patch.exe", "--stub", "two.exe", "--sign", "key.pem",
                    "stager.lst", "a"});
  EXPECT_EQ(two.exit, 0) << two.err;
  EXPECT_EQ(two.err, "");
}

// Each stub is good but for its damage: the refusal, after "stub \"bad.exe\": ", that build,
// make-patch and show all give.
TEST_F(RxaStubPe, RefusesADamagedOrKeylessStubWithOneLine) {
  // A changed copy, so key_ stays good for the other cases. The length is unchanged, which leaves
  // the missing mark as the reason for the refusal.
  KKEYBYTES notAKey = key_;
  notAKey[8] = 'X';  // "RSA1" is gone
  // damage is applied to a freshly built stub, and an empty lambda means the fault is already in
  // keys. text is the part of the message the commands share; code is what make-patch prints after
  // it, and it also decides the wording expected from show.
  struct CASE {
    const char *what;
    std::vector<KKEYBYTES> keys;
    void (*damage)(std::string *pe);
    uint32_t code;
    std::string text;
    // What show says of the stub in a patch, where the zero padding behind it changes that.
    std::string inPatch = "";
  } cases[] = {
      {"two languages with different keys", {key_, other_}, [](std::string *) {},
       ERROR_INVALID_DATA, "carries more than one key"},
      {"no resource of type 256", {key_},
       [](std::string *pe) { Put32(pe, kSection + kTypes + 16, 257); },
       ERROR_RESOURCE_NAME_NOT_FOUND, "carries no key"},
      {"a name one character short", {key_},
       [](std::string *pe) { Put16(pe, kSection + kName, 9); },
       ERROR_RESOURCE_NAME_NOT_FOUND, "carries no key"},
      {"no resources at all", {key_},
       [](std::string *pe) { Put32(pe, kOptionalHeader + 96 + 2 * 8, 0); },
       ERROR_RESOURCE_NAME_NOT_FOUND, "carries no key"},
      {"a key resource that is no key", {notAKey}, [](std::string *) {}, ERROR_INVALID_DATA,
       "carries a key resource that lacks the RSA1 mark"},
      {"a name longer than its section", {key_},
       [](std::string *pe) { Put16(pe, kSection + kName, 0x7FFF); },
       ERROR_INVALID_DATA, "is a damaged PE image: the resource name at 0x70 (32767 characters) "
                           "runs past the end of its section"},
      {"a file cut short in the DOS header", {key_}, [](std::string *pe) { pe->resize(0x30); },
       ERROR_INVALID_DATA, "is a damaged PE image: the DOS header is cut short",
       "is a damaged PE image: no PE signature where the DOS header points (0x0)"},
      {"a PE header past the end", {key_},
       [](std::string *pe) { Put32(pe, 0x3C, 0xFFFFFFF0u); },
       ERROR_INVALID_DATA, "is a damaged PE image: the PE header (at 0xFFFFFFF0) lies past the "
                           "end of the file"},
      {"no PE signature", {key_}, [](std::string *pe) { (*pe)[kPeHeader + 1] = 'X'; },
       ERROR_INVALID_DATA, "is a damaged PE image: no PE signature where the DOS header points "
                           "(0x40)"},
      {"more sections than the file holds", {key_},
       [](std::string *pe) { Put16(pe, kPeHeader + 6, 0xFFFF); },
       ERROR_INVALID_DATA, "is a damaged PE image: the section table lies past the end of the "
                           "file"},
      {"the resources in no section", {key_},
       [](std::string *pe) { Put32(pe, kOptionalHeader + 96 + 2 * 8, 0x9000); },
       ERROR_INVALID_DATA, "is a damaged PE image: the resource directory (address 0x9000) lies "
                           "in no section"},
      {"a section past the end of the file", {key_},
       [](std::string *pe) { Put32(pe, kSectionHeader + 20, 0x7FFFFE00); },
       ERROR_INVALID_DATA, "is a damaged PE image: the section \".rsrc\" (224 bytes at "
                           "0x7FFFFE00) lies past the end of the file"},
      {"a directory past the end of its section", {key_},
       [](std::string *pe) { Put32(pe, kSection + kTypes + 20, kSubdirectory | 0x7000); },
       ERROR_INVALID_DATA, "is a damaged PE image: the resource directory at 0x7000 lies past "
                           "the end of its section"},
      {"more entries than the section holds", {key_},
       [](std::string *pe) { Put16(pe, kSection + kTypes + 14, 0xFFFF); },
       ERROR_INVALID_DATA, "is a damaged PE image: the 65535 entries of the resource directory "
                           "at 0x0 run past the end of its section"},
      {"a name entry that leads back to the root", {key_},
       [](std::string *pe) { Put32(pe, kSection + kNames + 20, kSubdirectory | kTypes); },
       ERROR_INVALID_DATA, "is a damaged PE image: the resource directory leads back into itself "
                           "(to the directory at 0x0)"},
      {"a name entry that leads to its own directory", {key_},
       [](std::string *pe) { Put32(pe, kSection + kNames + 20, kSubdirectory | kNames); },
       ERROR_INVALID_DATA, "is a damaged PE image: the resource directory leads back into itself "
                           "(to the directory at 0x18)"},
      {"a language that is a directory", {key_},
       [](std::string *pe) { Put32(pe, kSection + kLanguages + 20, kSubdirectory | kNames); },
       ERROR_INVALID_DATA, "is a damaged PE image: a language of LBPTYCIPBO leads to a "
                           "directory, below the tree's three levels"},
      {"a type entry that leads to data", {key_},
       [](std::string *pe) { Put32(pe, kSection + kTypes + 20, kDataEntries); },
       ERROR_INVALID_DATA, "is a damaged PE image: the entry of type 256 leads to data, not to a "
                           "directory of names"},
      {"a data entry past the end of its section", {key_},
       [](std::string *pe) { Put32(pe, kSection + kLanguages + 20, 0x7FFF0000); },
       ERROR_INVALID_DATA, "is a damaged PE image: the resource data entry at 0x7FFF0000 lies "
                           "past the end of its section"},
      {"data outside the section", {key_},
       [](std::string *pe) { Put32(pe, kSection + kDataEntries, 0x5000); },
       ERROR_INVALID_DATA, "is a damaged PE image: the data of the resource entry at 0x50 (84 "
                           "bytes at address 0x5000) lies outside the resource section"},
      {"data that runs past the section", {key_},
       [](std::string *pe) { Put32(pe, kSection + kDataEntries + 4, 0xFFFFFFFFu); },
       ERROR_INVALID_DATA, "is a damaged PE image: the data of the resource entry at 0x50 "
                           "(4294967295 bytes at address 0x1088) lies outside the resource "
                           "section"},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so one case's damage never carries over into the next.
    std::string stub = PeStub(c.keys, other_);
    c.damage(&stub);
    WriteAll(At("bad.exe"), stub);

    // key.pem matches key_, so in the cases where only the image is damaged the signing key gives
    // no reason to refuse.
    Result built = Rxa({"build", "-o", "out.exe", "--stub", "bad.exe", "--sign", "key.pem",
                        "stager.lst", "a"});
    EXPECT_EQ(built.exit, 1);
    EXPECT_EQ(built.err, "rxa: stub \"bad.exe\": " + c.text + ", so it cannot verify the patch\n");
    // A refused build leaves no output file behind. This holds from case to case only because the
    // loop removes out.exe at its end.
    EXPECT_FALSE(fs::exists(At("out.exe")));

    Result made = Rxa({"make-patch", "--old", "old", "--new", "new", "--stub", "bad.exe",
                       "--sign", "key.pem", "-o", "made.exe"});
    EXPECT_EQ(made.exit, 1);
    // The same finding as from build, but ended with the text of the error code instead of the
    // consequence for the patch.
    EXPECT_EQ(made.err, "rxa: stub \"bad.exe\": " + c.text + ": " + CodeText(c.code) + "\n");
    EXPECT_FALSE(fs::exists(At("made.exe")));

    // --force lets the build go through with the bad stub, which provides the patch that show
    // examines next. Without that file the checks below would mean nothing, hence the fatal
    // assertion.
    ASSERT_EQ(Rxa({"build", "-o", "out.exe", "--force", "--stub", "bad.exe", "--sign", "key.pem",
                   "stager.lst", "a"}).exit, 0);
    Result shown = Rxa({"show", "out.exe"});
    EXPECT_EQ(shown.exit, 1);
    // A stub without a key gets one common sentence, other damage is named as before. inPatch
    // covers the stub cut to 0x30 bytes: padded with zeros to 512 in the patch, its DOS header is
    // no longer short, but the offset at 0x3C now reads 0, so the complaint becomes a missing PE
    // signature at 0x0.
    const std::string verdict =
        c.code == ERROR_RESOURCE_NAME_NOT_FOUND
            ? "no stager program in front of the archive carries a key"
            : "the stager program in front of the archive " +
                  (c.inPatch.empty() ? c.text : c.inPatch);
    // rfind with position 0 matches only at the very start, so the verdict must be the first line,
    // whatever show prints after it.
    EXPECT_EQ(shown.out.rfind("verdict   none: " + verdict + " (give --key)\n", 0), 0u)
        << shown.out;
    // Otherwise the next case would find this file and fail its check that the refused build wrote
    // nothing.
    fs::remove(At("out.exe"));
  }
}

}  // namespace
