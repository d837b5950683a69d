// Signing with rxa end to end where Linux has what the check needs: the cryptography library that
// checks signatures apart from the reader and makes keys of other kinds, the mode of a key file,
// the maker's round trip as one command line of the shell, and a patch signed later by rxa sign
// in place (its mode and its file kept) that the real stager then runs.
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
#include "tests/support/StagerRunFixture.h"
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

class RxaSignPosixTest : public RxaSignFixture {};

TEST_F(RxaSignPosixTest, KeygenWritesAPrivateKeyAndItsBlob) {
  Result r = Rxa({"keygen", "-o", "k"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  struct stat info;
  ASSERT_EQ(stat(At("k.pem").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string pem = ReadAll(At("k.pem"));
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << pem;
  EXPECT_TRUE(Tree(Work()) == (std::vector<std::string>{"k.pem", "k.pub"}));

  const std::string blob = ReadAll(At("k.pub"));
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
  EXPECT_NE(ReadAll(At("other.pub")), blob);
}

// The round trip of a maker: a key pair, a signed archive, the check against the pair's blob;
// then one byte of the file's data changed in the archive.
TEST_F(RxaSignPosixTest, ASignedArchiveVerifiesUntilOneByteChanges) {
  WriteAll(At("f"), "the file's own data\n");
  Result r = Shell(CommandLine(RXA_PATH, {"keygen", "-o", "k"}) + " && " +
                   CommandLine(RXA_PATH, {"build", "-o", "s.rxa", "--sign", "k.pem", "f"}) +
                   " && " + CommandLine(RXA_PATH, {"verify", "s.rxa", "--key", "k.pub"}));
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "KARCHIVE_AUTH_VERIFIED\n");
  EXPECT_EQ(r.err, "");

  PLACE place;
  ASSERT_TRUE(Place(ReadAll(At("s.rxa")), "f", &place));
  Flip("s.rxa", place.at + 4);
  r = Rxa({"verify", "s.rxa", "--key", "k.pub"});
  EXPECT_NE(r.exit, 0);
  EXPECT_EQ(r.out, "KARCHIVE_AUTH_BAD\n");
}

TEST_F(RxaSignPosixTest, EveryBuildOptionSignsAsTheReaderChecks) {
  Keygen();
  const std::string small = "small\n", big = Pattern(20000, 4);
  WriteAll(At("small"), small);
  WriteAll(At("big"), big);
  WriteAll(At("prefix"), Pattern(700, 5));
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
    const std::string archive = ReadAll(At("s.rxa"));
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
        LibraryVerifies(ReadAll(At("k.pem")), signedBytes, archive.substr(signature.at + 8, 64)));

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
      WriteAll(At("s.rxa"), archive);
      Flip("s.rxa", change.at);
      EXPECT_EQ(Verdict({"s.rxa", "--key", "k.pub"}), change.verdict);
    }
    if (view.headerOffset > 0) {
      WriteAll(At("s.rxa"), archive);
      Flip("s.rxa", 10);
      EXPECT_EQ(Verdict({"s.rxa", "--key", "k.pub"}), "KARCHIVE_AUTH_VERIFIED\n")
          << "the prefix lies outside the archive";
    }
  }
}

TEST_F(RxaSignPosixTest, AKeyThatCannotSignIsRefusedBeforeAnythingIsWritten) {
  Keygen();
  WriteAll(At("f"), "f");
  WriteAll(At("public.pem"), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  WriteAll(At("big.pem"), OtherPem(1024));
  WriteAll(At("locked.pem"), OtherPem(512, "phrase"));
  WriteAll(At("huge.pem"), std::string(KKEY_MAX_FILE + 1, 'A'));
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

// The patch built on one machine without the key, signed on another by rxa sign: until then
// the stager refuses it as any patch whose signature does not match; once signed, in place (the
// same file, its mode as it was), it runs.
class RxaSignRun : public stager_run::StagerRun {};

TEST_F(RxaSignRun, APatchSignedLaterRunsAndUntilThenIsRefused) {
  SetInstall();
  BuildPatch("Extract notes.txt\r\n", {{"notes.txt", "patch notes\n"}}, "");
  ASSERT_EQ(chmod(patch_.c_str(), 0750), 0);
  struct stat before;
  ASSERT_EQ(stat(patch_.c_str(), &before), 0);
  const Result reserved = RunShell(CommandLine(RXA_PATH, {"verify", patch_}), scratch_);
  EXPECT_EQ(reserved.out, "KARCHIVE_AUTH_BAD (reserved for signing, not signed yet)\n"
                          "key: the stub's key is the expected key\n");
  Result run = Run();
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(AfterHeader(), stager_run::Logged("ERROR: unable to authenticate archive\n\n") +
                               stager_run::kFailedResult);
  EXPECT_FALSE(stager_run::Exists(game_ + "/notes.txt"));

  const Result signing =
      RunShell(CommandLine(RXA_PATH, {"sign", patch_, "--key", KILN_BUILD_KEY_PEM}), scratch_);
  ASSERT_EQ(signing.exit, 0) << signing.err;
  struct stat after;
  ASSERT_EQ(stat(patch_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "signed in place, not replaced";
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  const Result verified = RunShell(CommandLine(RXA_PATH, {"verify", patch_}), scratch_);
  EXPECT_EQ(verified.out, "KARCHIVE_AUTH_VERIFIED\nkey: the stub's key is the expected key\n");
  EXPECT_EQ(verified.exit, 0);
  run = Run();
  EXPECT_EQ(run.exit, 0) << run.err << Log();
  EXPECT_EQ(AfterHeader(), stager_run::kSuccessResult);
  EXPECT_EQ(ReadAll(game_ + "/notes.txt"), "patch notes\n");
  EXPECT_EQ(MarksText(), UpdaterMark());
}

}  // namespace
