// The kreg tool end to end where it meets what only Linux has: the shell a user types into, the
// store's hive files with their modes, and writer processes started by the shell at once.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "platform/PlatRegistry.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

class KregToolPosixTest : public ::testing::Test {
 protected:
  // Runs command with /bin/sh and collects what it printed and its exit status.
  Result Shell(const std::string &command) { return RunShell(command, registry_.Base().Path()); }

  Result Kreg(const std::vector<std::string> &args) {
    return RunProgram(KREG_PATH, args, registry_.Base().Path());
  }

  TempRegistry registry_;
};

TEST_F(KregToolPosixTest, SetThenGetThroughTheShellWithAnyCase) {
  const std::string dir = fs::path(KREG_PATH).parent_path().string();
  const std::string tmp = registry_.Base().Native("tmp");
  fs::create_directories(tmp);
  Result r = Shell("PATH=" + Quote(dir) + ":\"$PATH\" TMPDIR=" + Quote(tmp) +
                   "; export PATH TMPDIR; "
                   // The command as a user types it, split only to fit the line.
                   R"(KILN_REGISTRY=$(mktemp -d) sh -c 'kreg set )"
                   R"("HKLM\Software\Quenlin Entertainment\Archives" )"
                   R"(VorgathInstall sz /opt/vorgath && kreg get )"
                   R"("hklm\software\QUENLIN entertainment\archives" vorgathinstall')");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "/opt/vorgath\n");
  EXPECT_EQ(r.err, "");
  // The registry the command made came from mktemp, not from the test's own.
  EXPECT_FALSE(registry_.Exists());
}

TEST_F(KregToolPosixTest, AReadOnlyHiveFailsWithAccessDenied) {
  ASSERT_EQ(Kreg({"set", "HKLM\\Fixed", "v", "sz", "old"}).exit, 0);
  fs::permissions(registry_.MachineHive(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Result r = Kreg({"set", "HKLM\\Fixed", "v", "sz", "new"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find(CodeText(ERROR_ACCESS_DENIED)), std::string::npos) << r.err;
  EXPECT_EQ(Kreg({"get", "HKLM\\Fixed", "v"}).out, "old\n");
}

TEST_F(KregToolPosixTest, TwoWriterProcessesAtOnceLoseNothing) {
  constexpr int kEach = 500;
  auto loop = [&](const std::string &prefix) {
    return "i=0; while [ $i -lt " + std::to_string(kEach) + " ]; do " + Quote(KREG_PATH) +
           " set 'HKLM\\Shared' " + prefix + "$i dword $i || exit 1; i=$((i+1)); done";
  };
  Result r = Shell("(" + loop("a") + ") & first=$!; (" + loop("b") +
                   ") & second=$!; wait $first; a=$?; wait $second; b=$?; "
                   "[ $a -eq 0 ] && [ $b -eq 0 ]");
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");

  PLATHKEY key;
  ASSERT_EQ(PlatRegOpenKey(HKEY_LOCAL_MACHINE, "Shared", KEY_READ, &key), 1);
  for (const char *prefix : {"a", "b"}) {
    for (int i = 0; i < kEach; ++i) {
      const std::string name = prefix + std::to_string(i);
      unsigned char bytes[4] = {};
      uint32_t type = 0, size = sizeof bytes;
      bool right = PlatRegQueryValue(key, name.c_str(), &type, bytes, &size) &&
                   type == REG_DWORD && size == 4 && (bytes[0] | bytes[1] << 8) == i;
      EXPECT_TRUE(right) << name << " missing or wrong";
    }
  }
  // And nothing besides them.
  char name[16];
  uint32_t size = sizeof name;
  EXPECT_EQ(PlatRegEnumValue(key, 2 * kEach, name, &size, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);
  PlatRegCloseKey(key);
}

}  // namespace
