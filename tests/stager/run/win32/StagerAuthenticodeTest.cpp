// A patch signed for Windows, as a studio ships it: made by the build machine's rxa, then signed
// with osslsigncode by a certificate made here with openssl, and run under Wine. The
// certificate table that signing appends behind the archive must leave the run exactly as it was,
// and the signature must check. osslsigncode comes with scripts/setup --windows; without it this
// test fails, since a skipped test would hide that the shipped form of a patch goes untested.
#include "tests/support/StagerRunFixture.h"

namespace {

using namespace stager_run;

constexpr char kOsslsigncode[] = "/usr/bin/osslsigncode";
constexpr char kOpenssl[] = "/usr/bin/openssl";

TEST_F(StagerRun, APatchSignedWithAuthenticodeRunsAndItsSignatureChecks) {
  Result present = RunLinux({kOsslsigncode, "--version"});
  ASSERT_EQ(present.exit, 0) << kOsslsigncode << " does not run (scripts/setup --windows "
                             << "installs it): " << present.err;
  SetInstall();
  BuildPatch("Extract notes.txt\r\nExtract Data\\one.map\r\n",
             {{"notes.txt", "patch notes\n"}, {"Data\\one.map", Pattern(70000, 5)}});
  fs::create_directories(game_ + "\\Data");
  const std::string unsigned_ = scratch_ + "\\unsigned.exe";
  fs::rename(patch_, unsigned_);

  // The certificate and its key, the studio's own: in this test's scratch directory.
  Result made = RunLinux({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          "k.pem", "-out", "c.pem", "-days", "30", "-subj", "/CN=Test"});
  ASSERT_EQ(made.exit, 0) << made.err;
  Result signing = RunLinux({kOsslsigncode, "sign", "-certs", "c.pem", "-key", "k.pem", "-n",
                             "Vorgath patch", "-in", UnixPath(unsigned_), "-out",
                             UnixPath(patch_)});
  ASSERT_EQ(signing.exit, 0) << signing.out << signing.err;
  Result checked = RunLinux({kOsslsigncode, "verify", "-CAfile", "c.pem", UnixPath(patch_)});
  EXPECT_EQ(checked.exit, 0) << checked.out << checked.err;
  EXPECT_GT(fs::file_size(patch_), fs::file_size(unsigned_)) << "signing appends its table";

  // The build machine's rxa reads it as the stager will.
  Result verified = RunLinux({KILN_HOST_RXA, "verify", UnixPath(patch_)});
  EXPECT_EQ(verified.out, "KARCHIVE_AUTH_VERIFIED\nkey: the stub's key is the expected key\n");
  EXPECT_EQ(verified.exit, 0) << verified.err;
  Result shown = RunLinux({KILN_HOST_RXA, "show", UnixPath(patch_)});
  EXPECT_NE(shown.out.find("Authenticode signature: present\n"), std::string::npos) << shown.out;

  Result run = Run();
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(AfterHeader(), kSuccessResult);
  EXPECT_EQ(ReadAll(game_ + "\\notes.txt"), "patch notes\n");
  EXPECT_EQ(ReadAll(game_ + "\\Data\\one.map"), Pattern(70000, 5));
  EXPECT_EQ(MarksText(), UpdaterMark());
  EXPECT_EQ(run.err, "");
}

}  // namespace
