// Files: open modes, sharing, reads at an offset, errors with the system's numbers. What holds
// on both backends; each backend's own choices sit in PlatFilePosixTest.cpp and
// win32/PlatFileWin32Test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "TestFiles.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileMap.h"

// Runs the file, directory and mapping calls against real files in a temporary directory that each
// test makes for itself. System() gives the path handed to the Plat calls and Native() the one for
// the standard library, so files made by one side can be checked through the other. A refused call
// shows in its result, and PlatGetLastError is read straight after it, before another call can
// replace the number. Handles are closed before a later step reopens the same path, because an
// open writer shuts out every other open.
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
  // The offset counts from the end: 10 - 4 gives position 6.
  ASSERT_TRUE(PlatFileSeek(file, -4, PLAT_SEEK_END, &position));
  EXPECT_EQ(position, 6u);
  char buffer[8] = {};
  uint32_t got = 0;
  // Asks for 8 bytes with only 4 left. A short read is a success, so the caller must go by got and
  // not by the size asked for.
  ASSERT_TRUE(PlatFileRead(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "6789");
  ASSERT_TRUE(PlatFileRead(file, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);  // the end reads as success with nothing
  // A target before the start is refused. The position pointer is optional and may be null.
  EXPECT_FALSE(PlatFileSeek(file, -1, PLAT_SEEK_BEGIN, nullptr));
  EXPECT_EQ(PlatGetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(PlatFileClose(file));
}

TEST(PlatFile, AReadAtAnOffsetNeedsNoSeek) {
  TempDir dir;
  std::ofstream(dir.Native("at.bin"), std::ios::binary) << "0123456789";
  PLATFILE file = PlatFileOpenRead(dir.System("at.bin").c_str(), 0);
  ASSERT_NE(file, PLAT_INVALID_FILE);
  struct Case {
    uint64_t offset;
    uint32_t size;
    const char *expected;
  } cases[] = {
      {4, 3, "456"}, {0, 10, "0123456789"}, {8, 8, "89"}, {10, 4, ""}, {1000, 4, ""},
      {6, 0, ""},
  };
  // At offset 8 of 10 bytes, asking for 8 yields the 2 that are left. Offset 10, just at the end,
  // and 1000, far past it, both succeed with nothing, as does a size of 0.
  for (const Case &c : cases) {
    char buffer[16] = {};
    uint32_t got = 99;
    EXPECT_TRUE(PlatFileReadAt(file, c.offset, buffer, c.size, &got)) << c.offset;
    EXPECT_EQ(std::string(buffer, got), c.expected) << c.offset;  // the end is a read of nothing
  }
  char buffer[4];
  // Starts at 99 so that the 0 expected below must have been written by the refused call itself.
  uint32_t got = 99;
  EXPECT_FALSE(PlatFileReadAt(file, 0, nullptr, 4, &got));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(got, 0u);
  // The count is not optional here: without it a caller could not tell a short read from a full
  // one.
  EXPECT_FALSE(PlatFileReadAt(file, 0, buffer, sizeof buffer, nullptr));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  // Whatever the pointer does meanwhile, a seek puts a plain read where it is asked to be.
  ASSERT_TRUE(PlatFileSeek(file, 2, PLAT_SEEK_BEGIN, nullptr));
  ASSERT_TRUE(PlatFileRead(file, buffer, 2, &got));
  EXPECT_EQ(std::string(buffer, got), "23");
  EXPECT_TRUE(PlatFileClose(file));
}

// The steps build on each other: the path is first absent, then made with "old" in it, then opened
// again, and last emptied.
TEST(PlatFile, DispositionsAndTheirLastError) {
  TempDir dir;
  std::string path = dir.System("f");
  // Opening an existing file must not create one as a side effect, or the PLAT_CREATE_NEW below
  // would fail.
  EXPECT_EQ(PlatFileCreate(path.c_str(), PLAT_OPEN_EXISTING), PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);

  PLATFILE file = PlatFileCreate(path.c_str(), PLAT_CREATE_NEW);
  ASSERT_NE(file, PLAT_INVALID_FILE);
  uint32_t written;
  PlatFileWrite(file, "old", 3, &written);
  PlatFileClose(file);

  // The refusal has its own number, ERROR_FILE_EXISTS. ERROR_ALREADY_EXISTS belongs to the opens
  // below, which succeed.
  EXPECT_EQ(PlatFileCreate(path.c_str(), PLAT_CREATE_NEW), PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_EXISTS);

  // The open succeeds and still leaves a nonzero last error, which tells the caller that the file
  // was there before. Success has to be judged by the handle, never by the error number.
  file = PlatFileCreate(path.c_str(), PLAT_OPEN_ALWAYS);
  EXPECT_EQ(PlatGetLastError(), ERROR_ALREADY_EXISTS);
  PlatFileClose(file);
  EXPECT_EQ(ReadAll(dir.Native("f")), "old");

  // Reports the same number as PLAT_OPEN_ALWAYS on an existing file, but cuts it to nothing: the 3
  // bytes of "old" are gone afterwards.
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
  // PLAT_CREATE_ALWAYS is the telling mode here, since it would empty the file. The sharing check
  // has to come before any truncation, or the readers would lose their content.
  EXPECT_EQ(PlatFileCreate(path.c_str(), PLAT_CREATE_ALWAYS), PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadAll(dir.Native("shared")), "content");  // the refused open truncated nothing
  // Both readers have to go before the writer below can open; one left over would refuse it.
  PlatFileClose(reader);
  PlatFileClose(second);

  PLATFILE writer = PlatFileCreate(path.c_str(), PLAT_OPEN_EXISTING);
  ASSERT_NE(writer, PLAT_INVALID_FILE);
  // A writer shuts out readers as well as a second writer, even when that one asks only for
  // PLAT_OPEN_EXISTING.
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
  // A missing last name and a missing directory on the way to it give different numbers, so a
  // backend has to find out which part of the path failed.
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
  // Write permission is taken from owner, group and others alike, so no class of user is left with
  // it.
  std::filesystem::permissions(dir.Native("locked"), std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);

  // Windows may set bits of its own beside these (archive); the ones tested mean the same.
  const uint32_t kTested = PLAT_ATTR_DIRECTORY | PLAT_ATTR_READONLY;
  EXPECT_EQ(PlatFileAttributes(dir.System("Sub").c_str()) & kTested, PLAT_ATTR_DIRECTORY);
  EXPECT_EQ(PlatFileAttributes(dir.System("plain").c_str()) & kTested, 0u);
  EXPECT_EQ(PlatFileAttributes(dir.System("locked").c_str()) & kTested, PLAT_ATTR_READONLY);
  // Compared whole and not through kTested, because PLAT_ATTR_INVALID is a value of its own for
  // failure and not a set of attributes.
  EXPECT_EQ(PlatFileAttributes(dir.System("none").c_str()), PLAT_ATTR_INVALID);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(PlatFileAttributes(dir.System("nodir\\none").c_str()), PLAT_ATTR_INVALID);
  EXPECT_EQ(PlatGetLastError(), ERROR_PATH_NOT_FOUND);

  EXPECT_EQ(PlatFileCreate(dir.System("locked").c_str(), PLAT_CREATE_ALWAYS), PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
  // On POSIX, unlink asks for write permission on the directory and not on the file, so this
  // refusal needs a look at the file's own mode.
  EXPECT_FALSE(PlatFileDelete(dir.System("locked").c_str()));
  EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadAll(dir.Native("locked")), "x");
}

TEST(PlatFile, DeleteAndCreateDirectory) {
  TempDir dir;
  std::ofstream(dir.Native("Gone.txt")) << "x";
  EXPECT_TRUE(PlatFileDelete(dir.System("Gone.txt").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir.Native("Gone.txt")));
  EXPECT_FALSE(PlatFileDelete(dir.System("Gone.txt").c_str()));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_TRUE(PlatDirectoryCreate(dir.System("New").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Native("New")));
  EXPECT_FALSE(PlatDirectoryCreate(dir.System("New").c_str()));
  EXPECT_EQ(PlatGetLastError(), ERROR_ALREADY_EXISTS);
  // Only the last name of a path is created. With "a" missing, "a\b" fails and the parent is not
  // made on the way.
  EXPECT_FALSE(PlatDirectoryCreate(dir.System("a\\b").c_str()));
  EXPECT_EQ(PlatGetLastError(), ERROR_PATH_NOT_FOUND);
  // Deleting a file never removes a directory, not even an empty one like this.
  EXPECT_FALSE(PlatFileDelete(dir.System("New").c_str()));
  EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Native("New")));
}

TEST(PlatFile, AMappingShowsTheWholeFileAndAnEmptyOneCannotBeMapped) {
  TempDir dir;
  // 70000 bytes span many pages and end inside one, so the size reported must be the file's and
  // not one rounded up to whole pages.
  std::string content(70000, '\0');
  // i * 31 alone repeats every 256 bytes and would make all pages look alike. The i / 509 term
  // shifts them: byte 0 is 0, while byte 4096 is 0 + 8. A view of the wrong page therefore
  // differs.
  for (size_t i = 0; i < content.size(); ++i) content[i] = (char)(i * 31 + i / 509);
  std::ofstream(dir.Native("whole.bin"), std::ios::binary) << content;
  std::ofstream(dir.Native("empty.bin"), std::ios::binary);

  PLATFILE file = PlatFileOpenRead(dir.System("whole.bin").c_str(), 0);
  ASSERT_NE(file, PLAT_INVALID_FILE);
  const void *view = nullptr;
  uint64_t size = 0;
  ASSERT_TRUE(PlatFileMapRead(file, &view, &size));
  EXPECT_EQ(size, content.size());
  EXPECT_EQ(std::string(static_cast<const char *>(view), (size_t)size), content);
  // The view outlives the handle it was made from.
  PlatFileClose(file);
  EXPECT_EQ(static_cast<const char *>(view)[content.size() - 1], content.back());
  PlatFileUnmap(view, size);

  file = PlatFileOpenRead(dir.System("empty.bin").c_str(), 0);
  ASSERT_NE(file, PLAT_INVALID_FILE);
  // Both outputs start with values that look valid, so the null and the 0 below prove that a
  // failed mapping clears them.
  view = &size;
  size = 99;
  EXPECT_FALSE(PlatFileMapRead(file, &view, &size));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_INVALID);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(size, 0u);
  PlatFileClose(file);
}

TEST(PlatFile, AViewOfARangeStartsAtAMultipleOfTheGranularity) {
  const uint32_t granularity = PlatFileMapGranularity();
  ASSERT_GT(granularity, 0u);
  // Subtracting 1 flips the lowest set bit and those below it, so only a power of two leaves 0:
  // 4096 & 4095 is 0, but 12288 & 12287 is 8192.
  ASSERT_EQ(granularity & (granularity - 1), 0u) << "a power of two";
  TempDir dir;
  // Three whole units and 100 bytes more, so the file's last unit is only partly filled. With a
  // granularity of 65536 that is 196708 bytes.
  std::string content(3 * (size_t)granularity + 100, '\0');
  // With a granularity of 65536 the four units begin with the bytes 0, 128, 1 and 130, so a view
  // taken at the wrong offset is noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = (char)(i * 31 + i / 509);
  std::ofstream(dir.Native("range.bin"), std::ios::binary) << content;
  PLATFILE file = PlatFileOpenRead(dir.System("range.bin").c_str(), 0);
  ASSERT_NE(file, PLAT_INVALID_FILE);

  // A view inside, and the last one, which ends with the file.
  struct RANGE {
    uint64_t offset;
    // Only the offset is bound to the granularity. A length of granularity + 7 is fine and runs
    // into the next unit.
    uint32_t length;
  } const ranges[] = {{granularity, granularity + 7}, {3ull * granularity, 100}, {0, (uint32_t)content.size()}};
  for (const RANGE &range : ranges) {
    const void *view = nullptr;
    ASSERT_TRUE(PlatFileMapReadAt(file, range.offset, range.length, &view)) << range.offset;
    EXPECT_EQ(std::string(static_cast<const char *>(view), range.length), content.substr(range.offset, range.length));
    PlatFileUnmap(view, range.length);
  }

  // Offsets off the granularity, ranges past the end and empty ones are the caller's mistake.
  const RANGE wrong[] = {{granularity / 2, 16}, {3ull * granularity, 101}, {4ull * granularity, 1}, {0, 0}};
  // Each entry breaks one rule. The 16 bytes at half a unit lie inside the file, so only their
  // offset is wrong; 101 bytes at the third multiple end one byte too far.
  for (const RANGE &range : wrong) {
    // Any non-null address will do: the refused call has to replace it with null.
    const void *view = &range;
    EXPECT_FALSE(PlatFileMapReadAt(file, range.offset, range.length, &view)) << range.offset << " " << range.length;
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(view, nullptr);
  }
  PlatFileClose(file);
}
