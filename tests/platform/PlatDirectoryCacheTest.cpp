// The case-blind search keeps directory listings: whatever it kept, a name that another process
// adds, renames or removes, and a name this process adds or removes through the file layer, is
// seen at the next lookup as a fresh listing would show it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "TempDir.h"
#include "platform/PlatBeneath.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileReplace.h"

namespace {

namespace fs = std::filesystem;

void Touch(const std::string &path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

// The native name PlatPathToNative finds for name in dir (a native path).
std::string Found(const std::string &dir, const std::string &name) {
  char native[PLAT_MAX_PATH * 4];
  if (!PlatPathToNative((dir + "/" + name).c_str(), native, sizeof native)) return "<failed>";
  return fs::path(native).filename().string();
}

class PlatDirectoryCache : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.Native("d");
    fs::create_directories(dir_);
    Touch(dir_ + "/Readme.txt");
    // Older than the clock's step, so that the listing read next is one the search keeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  TempDir temp_;
  std::string dir_;
};

TEST_F(PlatDirectoryCache, ChangesByAnotherProcessAreSeen) {
  ASSERT_EQ(Found(dir_, "README.TXT"), "Readme.txt");
  ASSERT_EQ(Found(dir_, "NEW.TXT"), "NEW.TXT");  // no match: the name as given
  // Made behind the file layer's back, as another program would.
  Touch(dir_ + "/new.txt");
  EXPECT_EQ(Found(dir_, "NEW.TXT"), "new.txt");
  fs::rename(dir_ + "/new.txt", dir_ + "/Other.txt");
  EXPECT_EQ(Found(dir_, "NEW.TXT"), "NEW.TXT");
  EXPECT_EQ(Found(dir_, "other.TXT"), "Other.txt");
  fs::remove(dir_ + "/Readme.txt");
  EXPECT_EQ(Found(dir_, "README.TXT"), "README.TXT");
}

TEST_F(PlatDirectoryCache, ChangesThroughTheFileLayerAreSeen) {
  const std::string base = temp_.System("d");
  ASSERT_EQ(Found(dir_, "NOTES.TXT"), "NOTES.TXT");
  // A replacement writes a temporary file and renames it: the listing shows the target only.
  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(base.c_str(), "notes.txt", 0);
  ASSERT_NE(replacement, nullptr);
  ASSERT_EQ(PlatFileReplaceCommit(replacement), 1);
  EXPECT_EQ(Found(dir_, "NOTES.TXT"), "notes.txt");
  ASSERT_EQ(PlatFileDeleteBeneath(base.c_str(), "NOTES.TXT"), 1);
  EXPECT_EQ(Found(dir_, "NOTES.TXT"), "NOTES.TXT");
  EXPECT_FALSE(fs::exists(dir_ + "/notes.txt"));

  // By path: a file made and removed with the plain calls.
  PLATFILE file = PlatFileCreate((base + "\\data.bin").c_str(), PLAT_CREATE_NEW);
  ASSERT_NE(file, PLAT_INVALID_FILE);
  PlatFileClose(file);
  EXPECT_EQ(Found(dir_, "DATA.BIN"), "data.bin");
  ASSERT_EQ(PlatFileDelete((base + "\\DATA.BIN").c_str()), 1);
  EXPECT_EQ(Found(dir_, "DATA.BIN"), "DATA.BIN");
  ASSERT_EQ(PlatDirectoryCreate((base + "\\Maps").c_str()), 1);
  EXPECT_EQ(Found(dir_, "maps"), "Maps");
}

TEST_F(PlatDirectoryCache, ManyDirectoriesEachKeepTheirOwnAnswer) {
  // More directories than listings are kept: every answer stays its directory's.
  for (int i = 0; i < 40; ++i) {
    const std::string sub = dir_ + "/s" + std::to_string(i);
    fs::create_directories(sub);
    Touch(sub + "/File" + std::to_string(i));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      const std::string sub = dir_ + "/s" + std::to_string(i);
      EXPECT_EQ(Found(sub, "FILE" + std::to_string(i)), "File" + std::to_string(i));
      EXPECT_EQ(Found(sub, "FILE" + std::to_string(i + 1)), "FILE" + std::to_string(i + 1));
    }
  }
}

}  // namespace
