// Files: open modes, sharing, errors with the system's numbers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "TempDir.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"

namespace {

std::string ReadAll(const std::string &native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(PlatFile, WriteThenReadBack) {
  TempDir dir;
  std::string path = dir.System("out.bin");
  PLATFILE file = PlatFileCreate(path.c_str(), PLAT_CREATE_ALWAYS);
  ASSERT_NE(file, PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), ERROR_SUCCESS);
  uint32_t written = 0;
  ASSERT_TRUE(PlatFileWrite(file, "0123456789", 10, &written));
  EXPECT_EQ(written, 10u);
  ASSERT_TRUE(PlatFileClose(file));

  file = PlatFileOpenRead(path.c_str(), PLAT_FILE_SEQUENTIAL);
  ASSERT_NE(file, PLAT_INVALID_FILE);
  uint64_t size = 0, position = 0;
  ASSERT_TRUE(PlatFileSize(file, &size));
  EXPECT_EQ(size, 10u);
  ASSERT_TRUE(PlatFileSeek(file, -4, PLAT_SEEK_END, &position));
  EXPECT_EQ(position, 6u);
  char buffer[8] = {};
  uint32_t got = 0;
  ASSERT_TRUE(PlatFileRead(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "6789");
  ASSERT_TRUE(PlatFileRead(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);  // the end reads as success with nothing
  EXPECT_FALSE(PlatFileSeek(file, -1, PLAT_SEEK_BEGIN, nullptr));
  EXPECT_EQ(PlatGetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(PlatFileClose(file));
}

TEST(PlatFile, DispositionsAndTheirLastError) {
  TempDir dir;
  std::string path = dir.System("f");
  EXPECT_EQ(PlatFileCreate(path.c_str(), PLAT_OPEN_EXISTING), PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);

  PLATFILE file = PlatFileCreate(path.c_str(), PLAT_CREATE_NEW);
  ASSERT_NE(file, PLAT_INVALID_FILE);
  uint32_t written;
  PlatFileWrite(file, "old", 3, &written);
  PlatFileClose(file);

  EXPECT_EQ(PlatFileCreate(path.c_str(), PLAT_CREATE_NEW), PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_EXISTS);

  file = PlatFileCreate(path.c_str(), PLAT_OPEN_ALWAYS);
  EXPECT_EQ(PlatGetLastError(), ERROR_ALREADY_EXISTS);
  PlatFileClose(file);
  EXPECT_EQ(ReadAll(dir.Native("f")), "old");

  file = PlatFileCreate(path.c_str(), PLAT_CREATE_ALWAYS);
  EXPECT_EQ(PlatGetLastError(), ERROR_ALREADY_EXISTS);
  PlatFileClose(file);
  EXPECT_EQ(ReadAll(dir.Native("f")), "");
}

TEST(PlatFile, AWriterExcludesEveryOtherOpenAndKeepsTheContent) {
  TempDir dir;
  std::ofstream(dir.Native("shared")) << "content";
  std::string path = dir.System("shared");
  PLATFILE reader = PlatFileOpenRead(path.c_str(), 0);
  ASSERT_NE(reader, PLAT_INVALID_FILE);
  PLATFILE second = PlatFileOpenRead(path.c_str(), 0);
  EXPECT_NE(second, PLAT_INVALID_FILE);  // readers share
  EXPECT_EQ(PlatFileCreate(path.c_str(), PLAT_CREATE_ALWAYS), PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadAll(dir.Native("shared")), "content");  // the refused open truncated nothing
  PlatFileClose(reader);
  PlatFileClose(second);

  PLATFILE writer = PlatFileCreate(path.c_str(), PLAT_OPEN_EXISTING);
  ASSERT_NE(writer, PLAT_INVALID_FILE);
  EXPECT_EQ(PlatFileOpenRead(path.c_str(), 0), PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(PlatFileCreate(path.c_str(), PLAT_OPEN_EXISTING), PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), ERROR_SHARING_VIOLATION);
  PlatFileClose(writer);
}

TEST(PlatFile, ErrorsCarryTheSystemNumbers) {
  TempDir dir;
  std::filesystem::create_directories(dir.Native("sub"));
  struct Case {
    std::string path;
    uint32_t code;
  } cases[] = {
      {dir.System("missing.txt"), ERROR_FILE_NOT_FOUND},
      {dir.System("nodir\\missing.txt"), ERROR_PATH_NOT_FOUND},
      {dir.System("sub"), ERROR_ACCESS_DENIED},  // a directory is no file
      {"", ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PlatFileOpenRead(c.path.c_str(), 0), PLAT_INVALID_FILE) << c.path;
    EXPECT_EQ(PlatGetLastError(), c.code) << c.path;
  }
  EXPECT_FALSE(PlatFileClose(PLAT_INVALID_FILE));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
}

TEST(PlatFile, AttributesAndReadOnlyFiles) {
  TempDir dir;
  std::filesystem::create_directories(dir.Native("Sub"));
  std::ofstream(dir.Native("plain")) << "x";
  std::ofstream(dir.Native("locked")) << "x";
  chmod(dir.Native("locked").c_str(), 0444);

  EXPECT_EQ(PlatFileAttributes(dir.System("SUB").c_str()), PLAT_ATTR_DIRECTORY);
  EXPECT_EQ(PlatFileAttributes(dir.System("PLAIN").c_str()), PLAT_ATTR_NORMAL);
  EXPECT_EQ(PlatFileAttributes(dir.System("locked").c_str()), PLAT_ATTR_READONLY);
  EXPECT_EQ(PlatFileAttributes(dir.System("none").c_str()), PLAT_ATTR_INVALID);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(PlatFileCreate(dir.System("locked").c_str(), PLAT_CREATE_ALWAYS), PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(PlatFileDelete(dir.System("locked").c_str()));
  EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadAll(dir.Native("locked")), "x");
}

TEST(PlatFile, DeleteAndCreateDirectory) {
  TempDir dir;
  std::ofstream(dir.Native("Gone.txt")) << "x";
  EXPECT_TRUE(PlatFileDelete(dir.System("gone.TXT").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir.Native("Gone.txt")));
  EXPECT_FALSE(PlatFileDelete(dir.System("gone.TXT").c_str()));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_TRUE(PlatDirectoryCreate(dir.System("New").c_str()));
  EXPECT_FALSE(PlatDirectoryCreate(dir.System("new").c_str()));
  EXPECT_EQ(PlatGetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(PlatDirectoryCreate(dir.System("a\\b").c_str()));
  EXPECT_EQ(PlatGetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(PlatFileDelete(dir.System("New").c_str()));
  EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
}
