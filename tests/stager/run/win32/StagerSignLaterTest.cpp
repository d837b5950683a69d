// A Windows patch built without the key and signed later by rxa sign, as a studio whose key
// stays on a machine of its own does: by the build machine's rxa and by rxa.exe, in place, and
// run under Wine. Until it is signed the stager refuses it as any patch whose signature does
// not match; once signed it runs.
#include "tests/support/StagerRunFixture.h"

namespace {

using namespace stager_run;

TEST_F(StagerRun, APatchSignedLaterRunsAndUntilThenIsRefused) {
  for (bool rxaExe : {false, true}) {
    SCOPED_TRACE(rxaExe ? "signed by rxa.exe" : "signed by the build machine's rxa");
    ClearRegistry();
    SetInstall();
    fs::remove(game_ + "\\notes.txt");
    fs::remove(Marks());
    BuildPatch("Extract notes.txt\r\n", {{"notes.txt", "patch notes\n"}}, "");
    Result reserved = RunLinux({KILN_HOST_RXA, "verify", UnixPath(patch_)});
    EXPECT_EQ(reserved.out, "KARCHIVE_AUTH_BAD (reserved for signing, not signed yet)\n"
                            "key: the stub's key is the expected key\n");
    Result run = Run();
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(AfterHeader(), Logged("ERROR: unable to authenticate archive\n\n") + kFailedResult);
    EXPECT_FALSE(Exists(game_ + "\\notes.txt"));

    const Result signing =
        rxaExe ? RunProgram(RXA_EXE_PATH, {"sign", patch_, "--key", BuildFile(KILN_BUILD_KEY_PEM)},
                            scratch_, scratch_)
               : RunLinux({KILN_HOST_RXA, "sign", UnixPath(patch_), "--key", KILN_BUILD_KEY_PEM});
    ASSERT_EQ(signing.exit, 0) << signing.err;
    EXPECT_EQ(signing.out + signing.err, "");
    const Result verified = RunLinux({KILN_HOST_RXA, "verify", UnixPath(patch_)});
    EXPECT_EQ(verified.out, "KARCHIVE_AUTH_VERIFIED\nkey: the stub's key is the expected key\n");
    run = Run();
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(AfterHeader(), kSuccessResult);
    EXPECT_EQ(ReadAll(game_ + "\\notes.txt"), "patch notes\n");
    EXPECT_EQ(MarksText(), UpdaterMark());
  }
}

}  // namespace
