// Extract of a file above the stream threshold, read and written through a bounded buffer, against
// the whole load below it: every case runs on the same archive under both, with the threshold
// lowered so that the files here (a few MiB, several pieces of the buffer) stream, and must give
// the same result, the same log and the same installation, with no temporary file left.
// Linux only: its failing write comes from the file-size limit and its fatal case from a fork;
// under Wine the streamed path runs end to end in the large-patch tests.
#include <sys/resource.h>

#include <map>

#include "ScriptTestSupport.h"

#include "kiln/archive/KArchiveInternal.h"
#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatInterrupt.h"
#include "platform/PlatMessageBox.h"
#include "platform/PlatProcess.h"

using namespace script_test;

namespace {

namespace fs = std::filesystem;

// Past two pieces of the stager's 1 MiB buffer, and not a whole number of sectors.
constexpr uint32_t kFileSize = (5u << 19) + 100;

std::string Noise(uint32_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char &byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = (char)state;
  }
  return bytes;
}

std::string Text(uint32_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += "line " + std::to_string(line * 7) + " of the map\n";
  text.resize(size);
  return text;
}

// A platform read that fails, having read nothing, when its range covers the byte at g_failAt
// (a file position; 0: none fails). The whole load reads a file's stored range at once and the
// streamed extraction one piece at a time: both meet the byte.
uint64_t g_failAt = 0;
int FailingRead(PLATFILE file, void *buffer, uint32_t size, uint32_t *bytesRead) {
  uint64_t position = 0;
  PlatFileSeek(file, 0, PLAT_SEEK_CURRENT, &position);
  if (g_failAt && position <= g_failAt && g_failAt < position + size) {
    *bytesRead = 0;
    PlatSetLastError(ERROR_READ_FAULT);
    return 0;
  }
  return PlatFileRead(file, buffer, size, bytesRead);
}

int AnswerOk(const char *, const char *, uint32_t) {
  return PLAT_IDOK;
}

typedef std::map<std::string, std::string> CONTENTS;
CONTENTS Contents(const std::string &root) {
  CONTENTS contents;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    contents[entry.is_directory() ? name + "/" : name] = entry.is_directory() ? "" : ReadAll(entry.path().string());
  }
  return contents;
}

class ExtractStream : public ScriptRun {
 protected:
  void SetUp() override {
    ScriptRun::SetUp();
    stored_ = Noise(kFileSize, 1);
    packed_ = Text(kFileSize);
  }
  void TearDown() override {
    KArchiveSetReadFunction(nullptr);
    ScriptSetStreamThreshold(0);
    ScriptSetRunState(nullptr, nullptr);
    if (archive_) KArchiveClose(archive_);
    ScriptRun::TearDown();
  }

  // The archive: big.bin stored, packed.bin compressed (multi-method) and enciphered, a stored
  // file whose target's directory is missing and one whose target is a directory.
  // pastTheEnd makes big.bin's block claim bytes beyond the archive's end; damaged garbles
  // a compressed sector in the middle of packed.bin.
  void Build(bool pastTheEnd = false, bool damaged = false) {
    std::vector<RXAINPUT> inputs(4);
    inputs[0].name = "big.bin";
    inputs[0].data.assign(stored_.begin(), stored_.end());
    inputs[1].name = "packed.bin";
    inputs[1].data.assign(packed_.begin(), packed_.end());
    inputs[1].method = 2;
    inputs[1].encrypt = 1;
    inputs[2].name = "Missing\\big.bin";  // beneath a directory the installation lacks
    inputs[2].data = inputs[0].data;
    inputs[3].name = "Data";  // the installation's directory
    inputs[3].data = inputs[0].data;
    RXAERROR error;
    ASSERT_TRUE(RxaLayoutBuild(inputs, {}, &layout_, &error)) << error.text;
    if (damaged) {
      RXAFILEPART &part = layout_.files[1];
      RXABYTES &sector = part.sectors[part.sectors.size() / 2];
      ASSERT_LT(sector.size(), 4096u) << "the sector is to be compressed";
      std::fill(sector.begin(), sector.end(), 0xFF);
    }
    ASSERT_TRUE(RxaLayoutPlace(&layout_, &error)) << error.text;
    if (pastTheEnd) Block("big.bin").fileSize = layout_.header.archiveSize;
    RXABYTES bytes;
    ASSERT_TRUE(RxaLayoutSerialise(layout_, &bytes, &error)) << error.text;
    ASSERT_EQ(layout_.prefix.size(), 0u) << "positions below are counted from the header";
    if (archive_) KArchiveClose(archive_);
    archive_ = nullptr;
    WriteFile(dir_.Native("stream.rxa"), std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(KArchiveOpen(dir_.System("stream.rxa").c_str(), 0, 0, &archive_));
  }

  BLOCKENTRY &Block(const char *name) { return layout_.blocks[layout_.hash[RxaHashFind(layout_, name)].blockIndex]; }

  // The installation before each run: an old big.bin, a Data directory, the file the script's
  // Delete removes once the Extract has gone on.
  void MakeInstallation() {
    fs::remove_all(InstallNative());
    fs::create_directories(InstallNative("Data"));
    WriteFile(InstallNative("big.bin"), "old big\n");
    WriteFile(InstallNative("old.txt"), "old\n");
  }

  // Runs "Extract name" then "Delete old.txt" as a run would, whole or streamed; the result of
  // the lines: 1 when both ran.
  int Extract(const std::string &name, bool streamed) {
    MakeInstallation();
    LogReset();
    ScriptSetStreamThreshold(streamed ? 1u << 20 : 0);
    std::string text = "Extract " + name + "\nDelete old.txt\n";
    install_ = Install();  // the run state keeps the pointer
    ScriptSetRunState(install_.c_str(), archive_);
    char *cursor = text.data();
    int result = ExecuteScriptLine(&cursor);
    if (result) result = ExecuteScriptLine(&cursor);
    ScriptSetRunState(nullptr, nullptr);
    return result;
  }

  static std::string LoadLine(const std::string &name, uint32_t code) {
    return "ERROR: unable to load file '" + name + "' from patch archive\n" + CodeText(code) + "\n\n";
  }
  std::string TargetLine(const char *failed, const std::string &name, uint32_t code) {
    return std::string("ERROR: unable to ") + failed + " file '" + Install() + "\\" + name + "'\n" + CodeText(code) +
           "\n\n";
  }

  std::string install_;
  std::string stored_, packed_;
  RXALAYOUT layout_;
  ARCHIVEREC *archive_ = nullptr;
};

TEST_F(ExtractStream, EachOutcomeIsTheWholeLoads) {
  Build();
  ASSERT_FALSE(HasFailure());
  const BLOCKENTRY stored = Block("big.bin"), packed = Block("packed.bin");
  const uint64_t storedMiddle = stored.dataOffset + stored.fileSize / 2 + 4096 * 3;
  const uint64_t packedMiddle = packed.dataOffset + packed.storedSize / 2;
  const uint64_t storedEnd = stored.dataOffset + stored.fileSize - 10;
  const BLOCKENTRY missing = Block("Missing\\big.bin");
  const uint64_t missingEnd = missing.dataOffset + missing.fileSize - 10;
  const CONTENTS before = [&] {
    MakeInstallation();
    return Contents(InstallNative());
  }();
  CONTENTS extractedBig = before, extractedPacked = before;
  extractedBig["big.bin"] = stored_;
  extractedBig.erase("old.txt");
  extractedPacked["packed.bin"] = packed_;
  extractedPacked.erase("old.txt");
  CONTENTS notCreated = before;
  notCreated.erase("old.txt");

  struct CASE {
    const char *what;
    std::string name;
    uint64_t failAt;    // a read over this position fails (0: none)
    rlim_t sizeLimit;   // the largest file the process may write (0: no limit)
    int result;
    std::string log;
    CONTENTS after;
  } const cases[] = {
      {"a stored file", "big.bin", 0, 0, 1, "", extractedBig},
      {"a compressed, enciphered file", "packed.bin", 0, 0, 1, "", extractedPacked},
      {"a name the archive lacks", "nope.bin", 0, 0, 0, LoadLine("nope.bin", ERROR_FILE_NOT_FOUND), before},
      {"a read that fails in the middle", "big.bin", storedMiddle, 0, 0, LoadLine("big.bin", ERROR_READ_FAULT),
       before},
      {"a read that fails in the middle of compressed sectors", "packed.bin", packedMiddle, 0, 0,
       LoadLine("packed.bin", ERROR_READ_FAULT), before},
      {"a target that cannot be created", "Missing\\big.bin", 0, 0, 1,
       TargetLine("create", "Missing\\big.bin", ERROR_PATH_NOT_FOUND), notCreated},
      {"a target that cannot be created and a read that fails at the end", "Missing\\big.bin", missingEnd, 0, 0,
       LoadLine("Missing\\big.bin", ERROR_READ_FAULT), before},
      // Only a missing directory lets the script go on; a target that is there but cannot be
      // replaced stops it.
      {"a directory in the target's place", "Data", 0, 0, 0,
       TargetLine("create", "Data", ERROR_ACCESS_DENIED), before},
      {"the file-size limit", "big.bin", 0, 1u << 20, 0,
       TargetLine("write", "big.bin", ERROR_FILE_TOO_LARGE), before},
      {"the file-size limit and a read that fails at the end", "big.bin", storedEnd, 1u << 20, 0,
       LoadLine("big.bin", ERROR_READ_FAULT), before},
  };
  KArchiveSetReadFunction(FailingRead);
  for (const CASE &c : cases) {
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (streamed ? ", streamed" : ", loaded whole"));
      g_failAt = c.failAt;
      struct rlimit saved;
      getrlimit(RLIMIT_FSIZE, &saved);
      if (c.sizeLimit) {
        // A write past the limit fails with ERROR_FILE_TOO_LARGE instead of raising SIGXFSZ.
        PlatSetErrorMode(PLAT_SEM_FAILCRITICALERRORS);
        struct rlimit limit = {c.sizeLimit, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      const int result = Extract(c.name, streamed);
      setrlimit(RLIMIT_FSIZE, &saved);
      g_failAt = 0;
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(Log(), c.log);
      EXPECT_EQ(Contents(InstallNative()), c.after);
    }
  }
}

// A read that notes a stop request, as the signal handler does, when its range covers the byte
// at g_stopAt, and then reads as usual.
uint64_t g_stopAt = 0;
int StoppingRead(PLATFILE file, void *buffer, uint32_t size, uint32_t *bytesRead) {
  uint64_t position = 0;
  PlatFileSeek(file, 0, PLAT_SEEK_CURRENT, &position);
  if (g_stopAt && position <= g_stopAt && g_stopAt < position + size) PlatInterruptRaise();
  return PlatFileRead(file, buffer, size, bytesRead);
}

// A stop asked for while a file streams undoes its line before the next piece: the temporary
// file goes, the old file stays whole, and the log says why the line failed.
TEST_F(ExtractStream, AStopAskedForHalfwayUndoesTheLine) {
  Build();
  ASSERT_FALSE(HasFailure());
  const CONTENTS before = [&] {
    MakeInstallation();
    return Contents(InstallNative());
  }();
  KArchiveSetReadFunction(StoppingRead);
  for (const char *name : {"big.bin", "packed.bin"}) {
    SCOPED_TRACE(name);
    const BLOCKENTRY block = Block(name);
    g_stopAt = block.dataOffset + block.storedSize / 2;
    const int result = Extract(name, true);
    const bool stopped = PlatInterruptRequested() != 0;
    PlatInterruptClear();
    g_stopAt = 0;
    EXPECT_TRUE(stopped);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Log(), "ERROR: the run was interrupted\n\n");
    EXPECT_EQ(Contents(InstallNative()), before);
  }
}

// The whole load refuses a file whose stored bytes would lie past the archive's end before it
// reads; the streamed extraction reads up to the end and fails there, with the same code.
TEST_F(ExtractStream, StoredBytesPastTheArchivesEndFailTheLoad) {
  Build(true);
  ASSERT_FALSE(HasFailure());
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "loaded whole");
    EXPECT_EQ(Extract("big.bin", streamed), 0);
    EXPECT_EQ(Log(), LoadLine("big.bin", ERROR_HANDLE_EOF));
    EXPECT_EQ(ReadAll(InstallNative("big.bin")), "old big\n");
    EXPECT_EQ(Contents(InstallNative()).size(), 3u) << "no temporary file";
  }
}

// Corrupt compressed data ends the process with the fatal report, whatever the I/O error mode:
// the old file stays.
TEST_F(ExtractStream, ACorruptCompressedSectorEndsTheProcess) {
  Build(false, true);
  ASSERT_FALSE(HasFailure());
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "loaded whole");
    EXPECT_EXIT(
        {
          PlatSetMessageBox(AnswerOk);
          Extract("packed.bin", streamed);
        },
        ::testing::ExitedWithCode(1), "stream\\.rxa : error 131: ");
    EXPECT_EQ(ReadAll(InstallNative("big.bin")), "old big\n");
    EXPECT_FALSE(Exists(InstallNative("packed.bin")));
    EXPECT_TRUE(Exists(InstallNative("old.txt")));
  }
}

}  // namespace
