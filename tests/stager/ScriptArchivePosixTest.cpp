// The patch archive when the process has no file descriptor to spare: whether the archive itself
// or the cryptography library its check loads finds none, the run fails as an archive that
// cannot be opened, naming the reason, and not as one whose signature failed.
#include <sys/resource.h>
#include <unistd.h>

#include "ScriptTestSupport.h"

#include "kiln/err/KErr.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatError.h"

using namespace script_test;

namespace {

class PatchArchiveDescriptors : public ScriptRun {
 protected:
  void TearDown() override {
    PlatCryptoSetLibraryName(nullptr);
    ScriptRun::TearDown();
  }
};

TEST_F(PatchArchiveDescriptors, NoDescriptorLeftFailsTheOpenNotTheCheck) {
  if (BuildPem().empty()) GTEST_SKIP() << "this build carries the maker's key";
  WriteFile(InstallNative("old.txt"), "old");
  const std::string archive = Archive("Delete old.txt\n");
  // The test program has the system's library loaded already, which a load then takes without
  // a descriptor: the check loads a file of its own instead, which its open never reaches.
  const std::string library = dir_.Native("libcrypto-stand-in.so");
  WriteFile(library, "not loaded yet");
  PlatCryptoSetLibraryName(library.c_str());
  struct Case {
    const char *what;
    int spare;  // descriptors the run may open
  } cases[] = {
      {"none for the archive", 0},
      {"the archive's only: none for the cryptography library", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LogReset();
    // Every descriptor below the lowest free one is open, so the limit leaves exactly spare.
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit limit = {(rlim_t)(lowest + c.spare), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    const int result = Run({archive});
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(result);
    EXPECT_EQ(Log(), "ERROR: unable to open patch archive '" + archive + "'\n" +
                         CodeText(ERROR_TOO_MANY_OPEN_FILES) + "\n\n");
    EXPECT_TRUE(Exists(InstallNative("old.txt"))) << "no line of the script ran";
  }
}

}  // namespace
