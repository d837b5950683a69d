// Signing with rxa end to end: key pairs from `rxa keygen`, archives signed by `rxa build --sign`
// or built without it and signed in place by `rxa sign`, and checked by `rxa verify` through the
// library's own check, against a given blob and against the key the build put into the
// programs. The writer's signing step and the key library are also driven directly where the
// command line cannot reach a case. RxaSignPosixTest.cpp has the
// cases that check signatures with the cryptography library of Linux, key files' modes and
// command lines through the shell.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kiln/archive/KArchiveFormat.h"
#include "platform/PlatError.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolRun.h"
#include "tests/tools/PeStubImage.h"
#include "tests/tools/RxaTestSupport.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaWriter.h"

namespace {

namespace fs = std::filesystem;

class RxaSignTest : public RxaSignFixture {};

TEST_F(RxaSignTest, KeygenNeverReplacesAKeyFile) {
  struct Case {
    const char *existing;
  } cases[] = {{"k.pem"}, {"k.pub"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.existing);
    fs::remove_all(Work());
    WriteAll(At(c.existing), "keep me");
    Result r = Rxa({"keygen", "-o", "k"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(At(c.existing)), "keep me");
    EXPECT_EQ(Tree(Work()), (std::vector<std::string>{c.existing}));
  }
  // A directory that is not there is reported, and nothing is left anywhere.
  fs::remove_all(Work());
  Result r = Rxa({"keygen", "-o", "missing/k"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("rxa: key pair"), std::string::npos) << r.err;
  EXPECT_TRUE(Tree(Work()).empty());
}

TEST_F(RxaSignTest, TheProgramsCarryTheBuildsKey) {
  WriteAll(At("f"), Pattern(3000, 6));
  Keygen("fresh");
  ASSERT_EQ(Rxa({"build", "-o", "fresh.rxa", "--sign", "fresh.pem", "f"}).exit, 0);
  // Signed with some other key, an archive is no maker's, whichever key the build carries.
  EXPECT_EQ(Verdict({"fresh.rxa"}), "KARCHIVE_AUTH_BAD\n");
  EXPECT_EQ(Verdict({"fresh.rxa", "--key", "fresh.pub"}), "KARCHIVE_AUTH_VERIFIED\n");

  const std::string blob = ReadAll(KILN_BUILD_KEY_BLOB);
  EXPECT_TRUE(KkeyBlobCheck((const uint8_t *)blob.data(), blob.size(), nullptr));
  if (std::string(KILN_BUILD_KEY_PEM).empty()) {
    GTEST_SKIP() << "this build carries the maker's key; its private key is not here";
  }
  Result r = Rxa({"build", "-o", "own.rxa", "--sign", KILN_BUILD_KEY_PEM, "--encrypt", "f"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Verdict({"own.rxa"}), "KARCHIVE_AUTH_VERIFIED\n");
  EXPECT_EQ(Verdict({"own.rxa", "--key", KILN_BUILD_KEY_BLOB}), "KARCHIVE_AUTH_VERIFIED\n");
  EXPECT_EQ(Verdict({"own.rxa", "--key", "fresh.pub"}), "KARCHIVE_AUTH_BAD\n");
}

TEST_F(RxaSignTest, AnUnsignedArchiveIsToldApart) {
  Keygen();
  // rxa build always makes a signature file; an archive without one comes from the writer.
  RXAINPUT input;
  input.name = "f";
  input.data.assign(1, 'f');
  RXABYTES bytes;
  ASSERT_TRUE(RxaBuild({input}, RXAOPTIONS(), &bytes, nullptr));
  WriteAll(At("u.rxa"), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(Verdict({"u.rxa"}), "KARCHIVE_AUTH_UNSIGNED\n");
  EXPECT_EQ(Verdict({"u.rxa", "--key", "k.pub"}), "KARCHIVE_AUTH_UNSIGNED\n");
  // Built without --sign, the signature file is reserved: a signature that does not match, as
  // the stager takes it, and said to be reserved.
  WriteAll(At("f"), "f");
  ASSERT_EQ(Rxa({"build", "-o", "r.rxa", "f"}).exit, 0);
  EXPECT_EQ(Verdict({"r.rxa", "--key", "k.pub"}),
            "KARCHIVE_AUTH_BAD (reserved for signing, not signed yet)\n");
  // A "(signature)" of the archive's own that nobody signed is a bad signature, not an
  // unsigned archive, and (not all zeros) not a reserved one either.
  WriteAll(At("unsigned"), std::string(8, '\0') + std::string(64, 'Z'));
  ASSERT_EQ(Rxa({"build", "-o", "z.rxa", "f", "unsigned=(signature)"}).exit, 0);
  EXPECT_EQ(Verdict({"z.rxa", "--key", "k.pub"}), "KARCHIVE_AUTH_BAD\n");
}

TEST_F(RxaSignTest, SigningIsRepeatable) {
  Keygen();
  WriteAll(At("f"), Pattern(5000, 7));
  ASSERT_EQ(Rxa({"build", "-o", "one.rxa", "--sign", "k.pem", "--encrypt", "f"}).exit, 0);
  ASSERT_EQ(Rxa({"build", "-o", "two.rxa", "--sign", "k.pem", "--encrypt", "f"}).exit, 0);
  EXPECT_EQ(ReadAll(At("one.rxa")), ReadAll(At("two.rxa")));
}

TEST_F(RxaSignTest, AKeyBlobThatCannotBeImportedIsNamed) {
  Keygen();
  WriteAll(At("f"), "f");
  ASSERT_EQ(Rxa({"build", "-o", "s.rxa", "--sign", "k.pem", "f"}).exit, 0);
  const std::string good = ReadAll(At("k.pub"));
  struct Case {
    const char *what;
    size_t at;  // the byte to set, or npos to cut the blob short
    uint8_t value;
  } cases[] = {
      {"a short blob", std::string::npos, 0},
      {"blob type", 0, 7},
      {"blob version", 1, 3},
      {"reserved", 2, 1},
      {"algorithm", 5, 0xA4},
      {"magic", 11, '2'},
      {"bit length", 13, 4},
      {"an even exponent", 16, 0},
      {"a short modulus", 83, 0x01},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string blob = good;
    if (c.at == std::string::npos) {
      blob.pop_back();
    } else {
      blob[c.at] = (char)c.value;
    }
    WriteAll(At("bad.pub"), blob);
    Result r = Rxa({"verify", "s.rxa", "--key", "bad.pub"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("rxa: key \"bad.pub\": ", 0), 0u) << r.err;
  }
  // The archive is at fault, not the key: the archive's own failure line.
  Result r = Rxa({"verify", "none.rxa", "--key", "k.pub"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("rxa: archive \"none.rxa\": ", 0), 0u) << r.err;
}

TEST_F(RxaSignTest, UsageErrorsExitTwoAndWriteNothing) {
  Keygen();
  WriteAll(At("a"), "a");
  const std::vector<std::string> cases[] = {
      {"keygen"},
      {"keygen", "-o"},
      {"keygen", "-o", ""},
      {"keygen", "-o", "x", "extra"},
      {"keygen", "--frob", "-o", "x"},
      {"verify"},
      {"verify", "a", "a"},
      {"verify", "a", "--key"},
      {"verify", "a", "--key", ""},
      {"build", "-o", "s.rxa", "--sign", "k.pem", "a=(signature)"},
      {"build", "-o", "s.rxa", "--sign", "k.pem", "a=(SIGNATURE)"},
      {"build", "-o", "s.rxa", "--sign", "k.pem", "--hash-entries", "1", "a"},
  };
  for (const auto &args : cases) {
    std::string shown;
    for (const std::string &arg : args) shown += arg + " ";
    SCOPED_TRACE(shown);
    Result r = Rxa(args);
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("Usage: rxa"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Tree(Work()), (std::vector<std::string>{"a", "k.pem", "k.pub"}));
  // The table has room for the file and the signature.
  EXPECT_EQ(Rxa({"build", "-o", "s.rxa", "--sign", "k.pem", "--hash-entries", "2", "a"}).exit, 0);
}

TEST_F(RxaSignTest, HelpDescribesSigning) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> parts;
  } cases[] = {
      {{"--help"},
       {"rxa keygen -o NAME", "rxa sign PATCH --key KEY.pem",
        "rxa verify ARCHIVE [--key KEY.pub]"}},
      {{"build", "--help"}, {"--sign KEY.pem", "stored", "plain"}},
      {{"keygen", "--help"}, {"Usage: rxa keygen -o NAME", "0600", "never replaced"}},
      {{"verify", "--help"},
       {"Usage: rxa verify ARCHIVE [--key KEY.pub]", "KARCHIVE_AUTH_VERIFIED",
        "KARCHIVE_AUTH_UNSIGNED", "KARCHIVE_AUTH_BAD", "KARCHIVE_AUTH_UNKNOWN_VERSION",
        "KARCHIVE_AUTH_NO_VERDICT"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    Result r = Rxa(c.args);
    EXPECT_EQ(r.exit, 0);
    for (const std::string &part : c.parts) {
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
  }
  EXPECT_EQ(Rxa({"build", "--help"}).out.find("not available"), std::string::npos);
}

// rxa sign on what rxa build makes without --sign: a plain archive, a Windows patch (a stub of
// the test's own that carries k.pub) and a patch of this build's stager.
class RxaSignCommand : public RxaSignFixture {
 protected:
  void SetUp() override {
    Keygen("k");
    Keygen("other");
    const std::string own = ReadAll(At("k.pub"));
    KKEYBYTES decoy;
    std::string decoyPem;
    ASSERT_TRUE(KkeyGenerate(&decoyPem, &decoy, nullptr));
    WriteAll(At("pe-stub.exe"), pe_stub::PeStub({KKEYBYTES(own.begin(), own.end())}, decoy));
    WriteAll(At("stager.lst"), "Extract notes.txt\r\n");
    WriteAll(At("notes.txt"), Pattern(9000, 3));
  }

  // Builds out with stub ("" for none), signed with key ("" reserves the signature file).
  void Build(const std::string &out, const std::string &stub, const std::string &key,
             const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"build", "-o", out, "--compress", "implode", "--encrypt"};
    if (!stub.empty()) args.insert(args.end(), {"--stub", stub});
    if (!key.empty()) args.insert(args.end(), {"--sign", key});
    args.insert(args.end(), {"stager.lst", "notes.txt"});
    args.insert(args.end(), extra.begin(), extra.end());
    const Result built = Rxa(args);
    ASSERT_EQ(built.exit, 0) << built.err;
    ASSERT_EQ(built.err, "");
  }
};

TEST_F(RxaSignCommand, FillsTheReservedFileAsBuildWouldHaveSignedIt) {
  struct CASE {
    const char *what;
    std::string stub, pem, pub;  // pub: verify's --key, "" for the key built into rxa
  };
  std::vector<CASE> cases = {
      {"a plain archive", "", "k.pem", "k.pub"},
      {"a Windows patch", "pe-stub.exe", "k.pem", "k.pub"},
  };
  if (!std::string(KILN_BUILD_KEY_PEM).empty()) {
    cases.push_back({"a patch of this build's stager", STAGER_PATH, KILN_BUILD_KEY_PEM, ""});
  }
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    Build("reserved.exe", c.stub, "");
    Build("direct.exe", c.stub, c.pem);
    const std::string before = ReadAll(At("reserved.exe"));
    std::vector<std::string> verify = {"verify", "reserved.exe"};
    if (!c.pub.empty()) verify.insert(verify.end(), {"--key", c.pub});
    Result checked = Rxa(verify);
    EXPECT_EQ(checked.exit, 1);
    EXPECT_EQ(checked.out.substr(0, checked.out.find('\n')),
              "KARCHIVE_AUTH_BAD (reserved for signing, not signed yet)");

    const Result signing = Rxa({"sign", "reserved.exe", "--key", c.pem});
    EXPECT_EQ(signing.exit, 0) << signing.err;
    EXPECT_EQ(signing.out + signing.err, "");
    // The digest counts the signature file as zeros, so filling it later gives the very bytes
    // that signing during the build gives, and nothing but those 72 bytes changed.
    const std::string after = ReadAll(At("reserved.exe"));
    EXPECT_TRUE(after == ReadAll(At("direct.exe")));
    ASSERT_EQ(after.size(), before.size());
    size_t first = 0, last = 0, changed = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] == before[i]) continue;
      if (changed++ == 0) first = i;
      last = i;
    }
    EXPECT_GT(changed, 0u);
    EXPECT_LT(last - first, 72u);
    checked = Rxa(verify);
    EXPECT_EQ(checked.exit, 0) << checked.out;
    EXPECT_EQ(checked.out.rfind("KARCHIVE_AUTH_VERIFIED\n", 0), 0u) << checked.out;
  }
}

TEST_F(RxaSignCommand, RefusesWhatItCannotSignAndLeavesThePatchAsItWas) {
  WriteAll(At("bad.pem"), "not a key");
  WriteAll(At("odd"), std::string(100, '\0'));
  RXAINPUT input;
  input.name = "stager.lst";
  input.data.assign(4, 'x');
  RXABYTES unsignedArchive;
  ASSERT_TRUE(RxaBuild({input}, RXAOPTIONS(), &unsignedArchive, nullptr));
  const std::string none(unsignedArchive.begin(), unsignedArchive.end());
  struct CASE {
    const char *what;
    bool unsignedArchive;                // the writer's archive without a signature file
    std::string stub, key;               // else the build's (key "" reserves)
    std::vector<std::string> extra;      // more files for the build
    bool authenticode;                   // the built patch signed for Windows afterwards
    std::string signKey;                 // rxa sign's --key
    std::string line;                    // the refusal after "rxa: "
    std::string forcedLine;              // with --force: the warning, "" when still refused
  };
  const CASE cases[] = {
      {"signed already", false, "", "k.pem", {}, false, "other.pem",
       "archive \"p.exe\": is signed already (--force replaces its signature)",
       "archive \"p.exe\": is signed already; its signature is replaced"},
      {"another key than the stub's", false, "pe-stub.exe", "", {}, false, "other.pem",
       "key \"other.pem\": is not the key built into the stub of \"p.exe\", so the stager "
       "would refuse the patch",
       "key \"other.pem\": is not the key built into the stub of \"p.exe\", so the stager "
       "would refuse the patch"},
      {"an Authenticode signature", false, "pe-stub.exe", "", {}, true, "k.pem",
       "patch \"p.exe\": carries an Authenticode signature (a certificate table) already, "
       "which signing the archive would break: sign with rxa sign first, then for Windows",
       ""},
      {"a signature file that is not 72 bytes", false, "", "", {"odd=(signature)"}, false, "k.pem",
       "archive \"p.exe\": has a signature file that is not a plain file of 72 bytes inside "
       "the archive, which sign cannot fill",
       ""},
      {"no signature file", true, "", "", {}, false, "k.pem",
       "archive \"p.exe\": holds no signature file to fill (rxa build and make-patch reserve "
       "one when they are given no --sign)",
       ""},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unsignedArchive) {
      WriteAll(At("p.exe"), none);
    } else {
      Build("p.exe", c.stub, c.key, c.extra);
    }
    if (c.authenticode) WriteAll(At("p.exe"), pe_stub::Signed(ReadAll(At("p.exe"))));
    const std::string before = ReadAll(At("p.exe"));
    Result r = Rxa({"sign", "p.exe", "--key", c.signKey});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "rxa: " + c.line + "\n");
    EXPECT_TRUE(ReadAll(At("p.exe")) == before);
    r = Rxa({"sign", "p.exe", "--key", c.signKey, "--force"});
    if (c.forcedLine.empty()) {
      EXPECT_EQ(r.exit, 1);
      EXPECT_EQ(r.err, "rxa: " + c.line + "\n");
      EXPECT_TRUE(ReadAll(At("p.exe")) == before);
      continue;
    }
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "rxa: warning: " + c.forcedLine + "\n");
    // Signed with the key given, whatever the stub carries.
    EXPECT_EQ(Rxa({"verify", "p.exe", "--key", "other.pub"}).out.rfind(
                  c.stub.empty() ? "KARCHIVE_AUTH_VERIFIED\n" : "KARCHIVE_AUTH_BAD\n", 0),
              0u);
  }

  // What is not the patch's to answer for: the key, a patch that is not there, a directory.
  Build("p.exe", "", "");
  const std::string before = ReadAll(At("p.exe"));
  fs::create_directories(At("dir"));
  const struct {
    std::vector<std::string> args;
    std::string start;
  } failures[] = {
      {{"sign", "p.exe", "--key", "bad.pem"}, "rxa: key \"bad.pem\": "},
      {{"sign", "p.exe", "--key", "none.pem"}, "rxa: key \"none.pem\": "},
      {{"sign", "none.exe", "--key", "k.pem"}, "rxa: archive \"none.exe\": "},
      {{"sign", "dir", "--key", "k.pem"}, "rxa: patch \"dir\": is a directory, not a file\n"},
  };
  for (const auto &f : failures) {
    SCOPED_TRACE(f.args[1] + " " + f.args[3]);
    const Result r = Rxa(f.args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err.rfind(f.start, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(ReadAll(At("p.exe")) == before);
  const std::vector<std::string> usage[] = {
      {"sign"},
      {"sign", "p.exe"},
      {"sign", "p.exe", "q.exe", "--key", "k.pem"},
      {"sign", "p.exe", "--key"},
      {"sign", "p.exe", "--key", ""},
      {"sign", "p.exe", "--key", "k.pem", "--frob"},
  };
  for (const auto &args : usage) {
    const Result r = Rxa(args);
    EXPECT_EQ(r.exit, 2) << args.size();
    EXPECT_NE(r.err.find("Usage: rxa sign PATCH --key KEY.pem"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(ReadAll(At("p.exe")) == before);
}

// make-patch reserves the signature file too, and rxa sign makes of it the patch that
// make-patch --sign makes.
TEST_F(RxaSignCommand, APatchMadeWithoutAKeyIsSignedLater) {
  if (std::string(KILN_BUILD_KEY_PEM).empty()) {
    GTEST_SKIP() << "the build carries the maker's public key, so no patch can be signed here";
  }
  MakeTree(At("old"), {{"a.txt", "old"}, {"gone.txt", "gone"}});
  MakeTree(At("new"), {{"a.txt", "new"}, {"b.txt", Pattern(5000, 2)}});
  const std::vector<std::string> make = {"make-patch", "--old", "old", "--new", "new",
                                         "--stub", STAGER_PATH};
  std::vector<std::string> reserved = make, signedNow = make;
  reserved.insert(reserved.end(), {"-o", "later.exe"});
  signedNow.insert(signedNow.end(), {"--sign", KILN_BUILD_KEY_PEM, "-o", "now.exe"});
  ASSERT_EQ(Rxa(reserved).exit, 0);
  ASSERT_EQ(Rxa(signedNow).exit, 0);
  EXPECT_EQ(Rxa({"verify", "later.exe"}).out,
            "KARCHIVE_AUTH_BAD (reserved for signing, not signed yet)\n"
            "key: the stub's key is the expected key\n");
  const Result signing = Rxa({"sign", "later.exe", "--key", KILN_BUILD_KEY_PEM});
  EXPECT_EQ(signing.exit, 0) << signing.err;
  EXPECT_TRUE(ReadAll(At("later.exe")) == ReadAll(At("now.exe")));
  EXPECT_EQ(Rxa({"verify", "later.exe"}).exit, 0);
}

// The writer's signing step, on layouts the command line never makes.
TEST(RxaLayoutSignTest, OnlyAPlainSignatureFileOfItsSizeIsSigned) {
  std::string pem;
  KKEYBYTES blob;
  ASSERT_TRUE(KkeyGenerate(&pem, &blob, nullptr));
  RXAINPUT input;
  input.name = "f";
  input.data.assign(100, 'x');
  RXAOPTIONS options;
  options.signingKey = pem;

  struct Case {
    const char *what;
    void (*change)(RXALAYOUT *layout);
    uint32_t code;
  } cases[] = {
      {"no signature file",
       [](RXALAYOUT *l) {
         l->hash[RxaHashFind(*l, "(signature)")].blockIndex = KFILE_HASH_DELETED;
       },
       ERROR_FILE_NOT_FOUND},
      {"enciphered", [](RXALAYOUT *l) { l->blocks.back().flags |= KFILE_FLAG_ENCRYPTED; },
       ERROR_INVALID_DATA},
      {"compressed", [](RXALAYOUT *l) { l->blocks.back().flags |= KFILE_COMPRESS_IMPLODE; },
       ERROR_INVALID_DATA},
      {"too short", [](RXALAYOUT *l) { l->blocks.back().fileSize = 71; }, ERROR_INVALID_DATA},
      {"past the archive",
       [](RXALAYOUT *l) { l->blocks.back().dataOffset = l->header.archiveSize - 8; },
       ERROR_INVALID_DATA},
      {"in the header", [](RXALAYOUT *l) { l->blocks.back().dataOffset = 0; }, ERROR_INVALID_DATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RXALAYOUT layout;
    RXAERROR error;
    ASSERT_TRUE(RxaLayoutBuild({input}, options, &layout, &error)) << error.text;
    ASSERT_EQ(layout.files.back().name, "(signature)");
    c.change(&layout);
    RXABYTES bytes;
    ASSERT_TRUE(RxaLayoutSerialise(layout, &bytes, &error));
    const RXABYTES before = bytes;
    EXPECT_FALSE(RxaLayoutSign(layout, pem, &bytes, &error));
    EXPECT_EQ(error.code, c.code) << error.text;
    EXPECT_TRUE(bytes == before) << "a failed signing leaves the bytes as they were";
  }

  // A key the writer cannot sign with fails the whole build, and no bytes come out.
  options.signingKey = "not a key";
  RXABYTES bytes;
  RXAERROR error;
  EXPECT_FALSE(RxaBuild({input}, options, &bytes, &error));
  EXPECT_EQ(error.code, ERROR_INVALID_DATA);
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
