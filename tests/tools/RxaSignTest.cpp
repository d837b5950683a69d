// Signing with rxa end to end: key pairs from `rxa keygen`, archives signed by `rxa build --sign`
// and checked by `rxa verify` through the library's own check, against a given blob and against
// the key the build put into the programs. The writer's signing step and the key library are
// also driven directly where the command line cannot reach a case. RxaSignPosixTest.cpp has the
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
       {"rxa keygen -o NAME", "rxa sign PATCH --key KEY.pem", "rxa verify ARCHIVE [--key KEY.pub]"}},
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
