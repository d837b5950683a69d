// The probes on both backends: for each state of a name, the code each probe gives is the code
// the operation it answers for then gives when it acts, and asking changes nothing. The holders'
// wording is the platform's own, tested through its seam. Links and what only Linux can set up
// (another user, a read-only or full file system) are in PlatFileProbePosixTest.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestFiles.h"
#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileProbe.h"
#include "platform/PlatFileReplace.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kExtractFlags = PLAT_REPLACE_FOLLOW_LINK | PLAT_REPLACE_EXCLUSIVE;

// Every entry below root with its contents, directories with a trailing slash.
std::set<std::string> Snapshot(const std::string &root) {
  std::set<std::string> entries;
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    entries.insert(entry.is_directory() ? name + "/" : name + "=" + ReadAll(entry.path().string()));
  }
  return entries;
}

// The code PlatFileReplaceBegin gives, the replacement given up at once.
uint32_t ReplaceCode(const std::string &base, const char *name) {
  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(base.c_str(), name, kExtractFlags);
  const uint32_t code = replacement ? ERROR_SUCCESS : PlatGetLastError();
  PlatFileReplaceAbort(replacement);
  return code;
}

uint32_t DeleteCode(const std::string &base, const char *name) {
  return PlatFileDeleteBeneath(base.c_str(), name) ? ERROR_SUCCESS : PlatGetLastError();
}

// A base directory that holds:
//   plain.txt   readonly.txt (no write bit / read-only attribute)   held.txt (held open)
//   dir/inner.txt   empty/
class PlatFileProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.Native("base/dir"));
    fs::create_directories(dir_.Native("base/empty"));
    WriteAll(Native("plain.txt"), "plain");
    WriteAll(Native("readonly.txt"), "readonly");
    WriteAll(Native("held.txt"), "held");
    WriteAll(Native("dir/inner.txt"), "inner");
    fs::permissions(Native("readonly.txt"), fs::perms::owner_read | fs::perms::group_read,
                    fs::perm_options::replace);
    // Opened as the running game opens its data: others may read it too.
    held_ = PlatFileOpenRead(SystemForm(Native("held.txt")).c_str(), 0);
    ASSERT_NE(held_, PLAT_INVALID_FILE);
  }
  void TearDown() override {
    if (held_ != PLAT_INVALID_FILE) PlatFileClose(held_);
    fs::permissions(Native("readonly.txt"), fs::perms::owner_all, fs::perm_options::add);
  }

  std::string Native(const std::string &name) const { return dir_.Native("base/" + name); }
  std::string Base() const { return dir_.System("base"); }

  TempDir dir_;
  PLATFILE held_ = PLAT_INVALID_FILE;
};

TEST_F(PlatFileProbe, EachProbeGivesTheCodeOfItsOperation) {
  // In an order where a name's own delete leaves the names after it as they were set up.
  const char *const names[] = {
      "new.txt",         // nothing there yet
      "plain.txt\\x",    // a file on the way
      "nodir\\x.txt",    // a directory on the way that is missing
      "trailing.",       // a name Windows would take for another
      "readonly.txt",    // a read-only file
      "held.txt",        // a file held open: replaced never, deleted where the system allows
      "dir",             // a directory in the target's place
      "dir\\inner.txt",  // a file below a directory
      "PLAIN.TXT",       // a file, named in another case than it has
  };
  for (const char *name : names) {
    SCOPED_TRACE(name);
    const std::set<std::string> before = Snapshot(dir_.Path());
    const uint32_t replace = PlatProbeReplace(Base().c_str(), name, kExtractFlags);
    const uint32_t create = PlatProbeCreate(Base().c_str(), name);
    const uint32_t remove = PlatProbeDelete(Base().c_str(), name);
    EXPECT_EQ(Snapshot(dir_.Path()), before) << "asking changes nothing";

    EXPECT_EQ(replace, ReplaceCode(Base(), name));
    EXPECT_EQ(remove, DeleteCode(Base(), name));
    // Once nothing is at the name, a replacement is a create.
    if (remove == ERROR_SUCCESS || remove == ERROR_FILE_NOT_FOUND) {
      EXPECT_EQ(create, ReplaceCode(Base(), name));
    }
  }
}

TEST_F(PlatFileProbe, AMissingBaseIsAPathNotFound) {
  const std::string missing = dir_.System("missing");
  EXPECT_EQ(PlatProbeReplace(missing.c_str(), "a.txt", kExtractFlags), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(PlatProbeCreate(missing.c_str(), "a.txt"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(PlatProbeDelete(missing.c_str(), "a.txt"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(PlatProbeReplace(nullptr, "a.txt", kExtractFlags), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PlatProbeReplace(Base().c_str(), "", kExtractFlags), ERROR_INVALID_PARAMETER);
}

TEST_F(PlatFileProbe, KindTellsFilesFromDirectories) {
  struct CASE {
    const char *name;
    uint32_t code;
    PLATPROBEKIND kind;
  } const cases[] = {
      {"plain.txt", ERROR_SUCCESS, PLAT_PROBE_FILE},
      {"Dir", ERROR_SUCCESS, PLAT_PROBE_DIRECTORY},
      {"dir\\inner.txt", ERROR_SUCCESS, PLAT_PROBE_FILE},
      {"new", ERROR_SUCCESS, PLAT_PROBE_NOTHING},
      {"nodir\\new", ERROR_PATH_NOT_FOUND, PLAT_PROBE_NOTHING},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    PLATPROBEKIND kind = PLAT_PROBE_DIRECTORY;
    EXPECT_EQ(PlatProbeKind(Base().c_str(), c.name, &kind), c.code);
    EXPECT_EQ(kind, c.kind);
  }
}

// An entry that the callback says an earlier act removes does not count.
int AllButInner(const char *entry, void *context) {
  static_cast<std::vector<std::string> *>(context)->push_back(entry);
  return std::string(entry) != "inner.txt";
}

TEST_F(PlatFileProbe, RemovingADirectoryNeedsAnEmptyDirectory) {
  struct CASE {
    const char *name;
    bool innerGone;  // the callback takes inner.txt as removed
    uint32_t code;
  } const cases[] = {
      {"empty", false, ERROR_SUCCESS},
      {"dir", false, ERROR_DIR_NOT_EMPTY},
      {"DIR", true, ERROR_SUCCESS},
      {"missing", false, ERROR_FILE_NOT_FOUND},
      {"nodir\\missing", false, ERROR_PATH_NOT_FOUND},
      {"plain.txt", false, ERROR_DIRECTORY},
  };
  const std::set<std::string> before = Snapshot(dir_.Path());
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    EXPECT_EQ(PlatProbeRemoveDirectory(Base().c_str(), c.name, c.innerGone ? AllButInner : nullptr,
                                       &asked),
              c.code);
    if (c.innerGone) {
      EXPECT_EQ(asked, std::vector<std::string>({"inner.txt"}));
    }
  }
  EXPECT_EQ(Snapshot(dir_.Path()), before);
}

TEST_F(PlatFileProbe, FreeSpaceOfTheFileSystemThatHoldsADirectory) {
  uint64_t bytes = 0;
  ASSERT_TRUE(PlatVolumeFreeBytes(Base().c_str(), &bytes)) << PlatGetLastError();
  const fs::space_info space = fs::space(dir_.Path());
  // Both ask the same file system; what other programs write in between stays far below this.
  EXPECT_NEAR((double)bytes, (double)space.available, 64.0 * 1024 * 1024);
  EXPECT_FALSE(PlatVolumeFreeBytes(dir_.System("missing").c_str(), &bytes));
  EXPECT_EQ(bytes, 0u);
}

// The holders that the seam reports, and the path it was asked about.
std::vector<PLATFILEHOLDER> g_holders;
std::string g_asked;

uint32_t ReportedHolders(const char *path, PLATFILEHOLDER *holders, uint32_t capacity) {
  g_asked = path;
  uint32_t count = 0;
  for (; count < g_holders.size() && count < capacity; ++count) holders[count] = g_holders[count];
  return count;
}

PLATFILEHOLDER Holder(const char *program, uint32_t id) {
  PLATFILEHOLDER holder = {};
  snprintf(holder.program, sizeof holder.program, "%s", program);
  holder.processId = id;
  return holder;
}

TEST_F(PlatFileProbe, HoldersAreNamedInOneSentence) {
  struct CASE {
    std::vector<PLATFILEHOLDER> holders;
    int named;
    std::string text;
  } const cases[] = {
      {{}, 0, ""},
      {{Holder("Vorgath.exe", 4242)}, 1, "Vorgath.exe (process 4242) has this file open"},
      {{Holder("Vorgath.exe", 4242), Holder("Editor.exe", 7)},
       1,
       "Vorgath.exe (process 4242) and Editor.exe (process 7) have this file open"},
      {{Holder("a.exe", 1), Holder("b.exe", 2), Holder("c.exe", 3)},
       1,
       "a.exe (process 1), b.exe (process 2) and c.exe (process 3) have this file open"},
  };
  PlatFileSetHolderQuery(ReportedHolders);
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.text);
    g_holders = c.holders;
    char text[256] = "stale";
    EXPECT_EQ(PlatFileHolderText(Base().c_str(), "\\dir\\inner.txt", text, sizeof text), c.named);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(g_asked, Base() + "\\dir\\inner.txt");
  }
  // A text cut to its buffer stays terminated inside it.
  g_holders = {Holder("Vorgath.exe", 4242)};
  char small[12];
  EXPECT_EQ(PlatFileHolderText(Base().c_str(), "held.txt", small, sizeof small), 1);
  EXPECT_EQ(std::string(small), "Vorgath.exe");
  PlatFileSetHolderQuery(nullptr);
}

}  // namespace
