// The updater's settings over the Linux registry store: a hive file that cannot be written fails
// the first write, and nothing of the run's values is left in it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/stager/UpdaterSettingsFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace updater_settings_test;

TEST_F(UpdaterSettingsTest, AHiveThatCannotBeWrittenFailsAtTheFirstWrite) {
  SetSource("VorgathInstall", "\\Games\\Vorgath");
  SetSource("VorgathCD", "\\Media\\CD\\");
  fs::permissions(registry_.MachineHive(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(WriteUpdaterSettings(kOwnPath), 0);
  EXPECT_EQ(LogText(), RegistryLine("saving", "Patch\\Patches", ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadPatchValue("Patches"), kNone);
}

}  // namespace
