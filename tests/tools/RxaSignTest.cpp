// Signing with rxa end to end: key pairs from `rxa keygen`, archives signed by `rxa build --sign`
// and checked by `rxa verify` through the library's own check, against a given blob and against
// the key the build put into the programs. The writer's signing step and the key library are
// also driven directly where the command line cannot reach a case.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <string.h>
#include <sys/stat.h>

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
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaWriter.h"

namespace {

namespace fs = std::filesystem;



uint32_t U32(const std::string &bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | (uint8_t)bytes[at + i];
  return value;
}

// Where a named file's bytes lie in an archive file, read back through rxa's own view.
struct PLACE {
  uint64_t at = 0;  // in the file
  BLOCKENTRY block = {};
};

bool Place(const std::string &archive, const std::string &name, PLACE *place) {
  RXAVIEW view;
  RXAERROR error;
  const RXABYTES bytes(archive.begin(), archive.end());
  if (!RxaInspectBytes(bytes, &view, &error)) return false;
  RXALAYOUT layout;
  layout.hash = view.hash;
  const int32_t slot = RxaHashFind(layout, name);
  if (slot < 0 || view.hash[slot].blockIndex >= view.blocks.size()) return false;
  place->block = view.blocks[view.hash[slot].blockIndex];
  place->at = view.headerOffset + (uint64_t)place->block.dataOffset;
  return place->at + place->block.storedSize <= archive.size();
}

// An RSA private key of bits bits as PEM text, encrypted with phrase when one is given.
std::string OtherPem(int bits, const char *phrase = nullptr) {
  EVP_PKEY *key = EVP_RSA_gen((unsigned)bits);
  BIO *bio = BIO_new(BIO_s_mem());
  if (phrase) {
    PEM_write_bio_PrivateKey(bio, key, EVP_aes_128_cbc(), (const unsigned char *)phrase,
                             (int)strlen(phrase), nullptr, nullptr);
  } else {
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  char *text = nullptr;
  const long length = BIO_get_mem_data(bio, &text);
  std::string pem(text, (size_t)length);
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

// Checks signature (least significant byte first) of data's MD5 digest with the cryptography
// library directly, apart from the reader and from the key library.
bool LibraryVerifies(const std::string &pem, const std::string &data,
                     const std::string &signature) {
  BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
  EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return false;
  unsigned char digest[16];
  EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_md5(), nullptr);
  std::string forward(signature.rbegin(), signature.rend());
  EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok = EVP_PKEY_verify_init(context) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(context, EVP_md5()) == 1 &&
                  EVP_PKEY_verify(context, (const unsigned char *)forward.data(), forward.size(),
                                  digest, sizeof digest) == 1;
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}

class RxaSignTest : public RxaFixture {
 protected:
  // A key pair k.pem and k.pub made by rxa itself.
  void Keygen(const std::string &name = "k") {
    Result r = Rxa({"keygen", "-o", name});
    ASSERT_EQ(r.exit, 0) << r.err;
  }

  // Replaces the byte at at of the file name by its complement.
  void Flip(const std::string &name, uint64_t at) {
    std::string bytes = Slurp(At(name));
    ASSERT_LT(at, bytes.size());
    bytes[at] = (char)~bytes[at];
    Spill(At(name), bytes);
  }

  // The printed verdict of rxa verify, checking that a verdict goes with its exit status.
  std::string Verdict(const std::vector<std::string> &args) {
    std::vector<std::string> line{"verify"};
    line.insert(line.end(), args.begin(), args.end());
    Result r = Rxa(line);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit, r.out == "KARCHIVE_AUTH_VERIFIED\n" ? 0 : 1) << r.out;
    return r.out;
  }
};

TEST_F(RxaSignTest, KeygenWritesAPrivateKeyAndItsBlob) {
  Result r = Rxa({"keygen", "-o", "k"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  struct stat info;
  ASSERT_EQ(stat(At("k.pem").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string pem = Slurp(At("k.pem"));
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << pem;
  EXPECT_TRUE(Tree(Work()) == (std::vector<std::string>{"k.pem", "k.pub"}));

  const std::string blob = Slurp(At("k.pub"));
  ASSERT_EQ(blob.size(), 84u);
  EXPECT_EQ(blob.substr(0, 4), std::string("\x06\x02\x00\x00", 4));
  EXPECT_EQ(U32(blob, 4), 0x2400u);
  EXPECT_EQ(blob.substr(8, 4), "RSA1");
  EXPECT_EQ(U32(blob, 12), 512u);
  EXPECT_EQ(U32(blob, 16), 65537u);
  EXPECT_NE((uint8_t)blob[83] & 0x80, 0) << "the modulus is stored least significant byte first";
  EXPECT_NE((uint8_t)blob[20] & 1, 0) << "an RSA modulus is odd";
  // The blob is the public half of this very key.
  KKEYBYTES derived;
  KKEYERROR error;
  ASSERT_TRUE(KkeyPublicBlob(pem, &derived, &error)) << error.text;
  EXPECT_EQ(std::string(derived.begin(), derived.end()), blob);

  // Every pair is new.
  Keygen("other");
  EXPECT_NE(Slurp(At("other.pub")), blob);
}

TEST_F(RxaSignTest, KeygenNeverReplacesAKeyFile) {
  struct Case {
    const char *existing;
  } cases[] = {{"k.pem"}, {"k.pub"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.existing);
    fs::remove_all(Work());
    Spill(At(c.existing), "keep me");
    Result r = Rxa({"keygen", "-o", "k"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(At(c.existing)), "keep me");
    EXPECT_EQ(Tree(Work()), (std::vector<std::string>{c.existing}));
  }
  // A directory that is not there is reported, and nothing is left anywhere.
  fs::remove_all(Work());
  Result r = Rxa({"keygen", "-o", "missing/k"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("rxa: key pair"), std::string::npos) << r.err;
  EXPECT_TRUE(Tree(Work()).empty());
}

// The round trip of a maker: a key pair, a signed archive, the check against the pair's blob;
// then one byte of the file's data changed in the archive.
TEST_F(RxaSignTest, ASignedArchiveVerifiesUntilOneByteChanges) {
  Spill(At("f"), "the file's own data\n");
  Result r = Shell(CommandLine(RXA_PATH, {"keygen", "-o", "k"}) + " && " +
                   CommandLine(RXA_PATH, {"build", "-o", "s.rxa", "--sign", "k.pem", "f"}) +
                   " && " + CommandLine(RXA_PATH, {"verify", "s.rxa", "--key", "k.pub"}));
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "KARCHIVE_AUTH_VERIFIED\n");
  EXPECT_EQ(r.err, "");

  PLACE place;
  ASSERT_TRUE(Place(Slurp(At("s.rxa")), "f", &place));
  Flip("s.rxa", place.at + 4);
  r = Rxa({"verify", "s.rxa", "--key", "k.pub"});
  EXPECT_NE(r.exit, 0);
  EXPECT_EQ(r.out, "KARCHIVE_AUTH_BAD\n");
}

TEST_F(RxaSignTest, EveryBuildOptionSignsAsTheReaderChecks) {
  Keygen();
  const std::string small = "small\n", big = Pattern(20000, 4);
  Spill(At("small"), small);
  Spill(At("big"), big);
  Spill(At("prefix"), Pattern(700, 5));
  const std::vector<std::string> optionSets[] = {
      {},
      {"--encrypt"},
      {"--encrypt", "--fix-key"},
      {"--compress", "implode"},
      {"--compress", "multi:huffman+implode"},
      {"--encrypt", "--compress", "implode", "--sector-shift", "0"},
      {"--prefix", "prefix"},
      {"--prefix", "prefix", "--encrypt", "--compress", "multi:huffman"},
      {"--hash-entries", "4"},
  };
  for (const auto &options : optionSets) {
    std::string shown;
    for (const std::string &option : options) shown += option + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args{"build", "-o", "s.rxa", "--sign", "k.pem"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"small", "big"});
    Result r = Rxa(args);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Verdict({"s.rxa", "--key", "k.pub"}), "KARCHIVE_AUTH_VERIFIED\n");
    EXPECT_EQ(Rxa({"cat", "s.rxa", "big"}).out, big);

    // The signature file is plain whatever the other files got: version 0, four zeros, then
    // a signature that the cryptography library itself accepts for the archive with the
    // signature file zeroed.
    const std::string archive = Slurp(At("s.rxa"));
    PLACE signature, data, other;
    ASSERT_TRUE(Place(archive, "(signature)", &signature));
    ASSERT_TRUE(Place(archive, "big", &data));
    ASSERT_TRUE(Place(archive, "small", &other));
    EXPECT_EQ(signature.block.flags, KFILE_FLAG_EXISTS);
    EXPECT_EQ(signature.block.fileSize, 72u);
    EXPECT_EQ(signature.block.storedSize, 72u);
    EXPECT_EQ(archive.substr(signature.at, 8), std::string(8, '\0'));
    RXAVIEW view;
    ASSERT_TRUE(RxaInspect(At("s.rxa"), &view, nullptr));
    std::string signedBytes = archive.substr(view.headerOffset, view.header.archiveSize);
    std::fill_n(signedBytes.begin() + (signature.at - view.headerOffset), 72, '\0');
    EXPECT_TRUE(
        LibraryVerifies(Slurp(At("k.pem")), signedBytes, archive.substr(signature.at + 8, 64)));

    // Bytes outside the archive and the four bytes the reader skips are not signed; the
    // stored data of a file, the version and the signature itself are.
    struct Change {
      const char *what;
      uint64_t at;
      const char *verdict;
    } changes[] = {
        {"the unexamined bytes", signature.at + 5, "KARCHIVE_AUTH_VERIFIED\n"},
        {"the version", signature.at, "KARCHIVE_AUTH_UNKNOWN_VERSION\n"},
        {"the signature", signature.at + 8 + 31, "KARCHIVE_AUTH_BAD\n"},
        {"a file's stored data", data.at + data.block.storedSize - 1, "KARCHIVE_AUTH_BAD\n"},
        {"another file's stored data", other.at, "KARCHIVE_AUTH_BAD\n"},
    };
    for (const Change &change : changes) {
      SCOPED_TRACE(change.what);
      Spill(At("s.rxa"), archive);
      Flip("s.rxa", change.at);
      EXPECT_EQ(Verdict({"s.rxa", "--key", "k.pub"}), change.verdict);
    }
    if (view.headerOffset > 0) {
      Spill(At("s.rxa"), archive);
      Flip("s.rxa", 10);
      EXPECT_EQ(Verdict({"s.rxa", "--key", "k.pub"}), "KARCHIVE_AUTH_VERIFIED\n")
          << "the prefix lies outside the archive";
    }
  }
}

TEST_F(RxaSignTest, TheProgramsCarryTheBuildsKey) {
  Spill(At("f"), Pattern(3000, 6));
  Keygen("fresh");
  ASSERT_EQ(Rxa({"build", "-o", "fresh.rxa", "--sign", "fresh.pem", "f"}).exit, 0);
  // Signed with some other key, an archive is no maker's, whichever key the build carries.
  EXPECT_EQ(Verdict({"fresh.rxa"}), "KARCHIVE_AUTH_BAD\n");
  EXPECT_EQ(Verdict({"fresh.rxa", "--key", "fresh.pub"}), "KARCHIVE_AUTH_VERIFIED\n");

  const std::string blob = Slurp(KILN_BUILD_KEY_BLOB);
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
  Spill(At("f"), "f");
  ASSERT_EQ(Rxa({"build", "-o", "u.rxa", "f"}).exit, 0);
  EXPECT_EQ(Verdict({"u.rxa"}), "KARCHIVE_AUTH_UNSIGNED\n");
  EXPECT_EQ(Verdict({"u.rxa", "--key", "k.pub"}), "KARCHIVE_AUTH_UNSIGNED\n");
  // A "(signature)" that nobody signed is a bad signature, not an unsigned archive.
  Spill(At("zeros"), std::string(72, '\0'));
  ASSERT_EQ(Rxa({"build", "-o", "z.rxa", "f", "zeros=(signature)"}).exit, 0);
  EXPECT_EQ(Verdict({"z.rxa", "--key", "k.pub"}), "KARCHIVE_AUTH_BAD\n");
}

TEST_F(RxaSignTest, SigningIsRepeatable) {
  Keygen();
  Spill(At("f"), Pattern(5000, 7));
  ASSERT_EQ(Rxa({"build", "-o", "one.rxa", "--sign", "k.pem", "--encrypt", "f"}).exit, 0);
  ASSERT_EQ(Rxa({"build", "-o", "two.rxa", "--sign", "k.pem", "--encrypt", "f"}).exit, 0);
  EXPECT_EQ(Slurp(At("one.rxa")), Slurp(At("two.rxa")));
}

TEST_F(RxaSignTest, AKeyThatCannotSignIsRefusedBeforeAnythingIsWritten) {
  Keygen();
  Spill(At("f"), "f");
  Spill(At("public.pem"), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  Spill(At("big.pem"), OtherPem(1024));
  Spill(At("locked.pem"), OtherPem(512, "phrase"));
  Spill(At("huge.pem"), std::string(KKEY_MAX_FILE + 1, 'A'));
  struct Case {
    const char *key;
    const char *problem;
  } cases[] = {
      {"k.pub", "no unencrypted PEM private key"},
      {"public.pem", "no unencrypted PEM private key"},
      {"locked.pem", "no unencrypted PEM private key"},
      {"big.pem", "not a 512-bit RSA private key"},
      {"huge.pem", "too large"},
      {"none.pem", "cannot be opened"},
      {".", "is a directory"},
  };
  const std::vector<std::string> before = Tree(Work());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    Result r = Rxa({"build", "-o", "s.rxa", "--sign", c.key, "f"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err.rfind(std::string("rxa: key \"") + c.key + "\"", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    EXPECT_EQ(Tree(Work()), before);
  }
}

TEST_F(RxaSignTest, AKeyBlobThatCannotBeImportedIsNamed) {
  Keygen();
  Spill(At("f"), "f");
  ASSERT_EQ(Rxa({"build", "-o", "s.rxa", "--sign", "k.pem", "f"}).exit, 0);
  const std::string good = Slurp(At("k.pub"));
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
    Spill(At("bad.pub"), blob);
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
  Spill(At("a"), "a");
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
      {{"--help"}, {"rxa keygen -o NAME", "rxa verify ARCHIVE [--key BLOB]"}},
      {{"build", "--help"}, {"--sign KEY.pem", "stored", "plain"}},
      {{"keygen", "--help"}, {"Usage: rxa keygen -o NAME", "0600", "never replaced"}},
      {{"verify", "--help"},
       {"Usage: rxa verify ARCHIVE [--key BLOB]", "KARCHIVE_AUTH_VERIFIED",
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
