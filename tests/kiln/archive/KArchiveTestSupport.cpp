// The archive tests' fixture (compiled into their program, not a test itself).
#include "KArchiveTestSupport.h"

#include <fstream>

#include "PatternFill.h"
#include "platform/PlatError.h"
#include "platform/PlatMessageBox.h"

// Writes built archives to files in the test's directory, opens them through the library and sends
// its platform reads through a logging function. SetUp installs that function, an error mode that
// fails and the box's answer, and TearDown undoes all three. Tests steer and inspect the reads
// through g_reads.
READLOG g_reads;

namespace {

int LoggingRead(PLATFILE file, void *buffer, uint32_t size, uint32_t *bytesRead) {
  // Logged before the failure check, so refused reads count too.
  g_reads.sizes.push_back(size);
  // Both fields must be non-zero: with failFirst 2, two reads fail and the third reaches the
  // platform.
  if (g_reads.failCode && g_reads.failFirst) {
    --g_reads.failFirst;
    *bytesRead = 0;
    PlatSetLastError(g_reads.failCode);
    return 0;
  }
  return PlatFileRead(file, buffer, size, bytesRead);
}

// The fatal report's box, answered OK at once: a report ends the process with its exit code
// and the report's line on standard error, with no window waiting on either system.
int AnswerOk(const char *, const char *, uint32_t) {
  return PLAT_IDOK;
}

}  // namespace

RXABYTES Pattern(uint32_t count, uint32_t seed) {
  RXABYTES bytes(count);
  FillPattern(bytes.data(), count, seed);
  return bytes;
}

void KArchiveFixture::SetUp() {
  g_reads = READLOG();
  KArchiveSetReadFunction(LoggingRead);
  KArchiveSetIoErrorMode(KFILE_IOERR_FAIL, nullptr);
  PlatSetMessageBox(AnswerOk);
}

void KArchiveFixture::TearDown() {
  // Shutdown goes first, so reads it still lets finish pass through the test's hooks.
  KArchiveShutdown();
  KArchiveSetReadFunction(nullptr);
  KArchiveSetIoErrorMode(KFILE_IOERR_FATAL, nullptr);
  PlatSetMessageBox(nullptr);
}

std::string KArchiveFixture::WriteFile(const std::string &name, const RXABYTES &bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // path is used.
  std::ofstream(dir.Native(name), std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
  return dir.System(name);
}

ARCHIVEREC *KArchiveFixture::Open(const std::vector<RXAINPUT> &inputs, const RXAOPTIONS &options,
                                  int32_t priority, const std::string &name) {
  RXABYTES bytes;
  RXAERROR error;
  EXPECT_TRUE(RxaBuild(inputs, options, &bytes, &error)) << error.text;
  ARCHIVEREC *archive = nullptr;
  EXPECT_TRUE(KArchiveOpen(WriteFile(name, bytes).c_str(), priority, 0, &archive)) << KErrGetCode();
  return archive;
}

ARCHIVEREC *KArchiveFixture::OpenLayout(const RXALAYOUT &layout, const std::string &name) {
  RXABYTES bytes;
  RXAERROR error;
  EXPECT_TRUE(RxaLayoutSerialise(layout, &bytes, &error)) << error.text;
  ARCHIVEREC *archive = nullptr;
  // The result goes unchecked so that a test can expect a refused layout.
  KArchiveOpen(WriteFile(name, bytes).c_str(), 0, 0, &archive);
  return archive;
}

std::string KArchiveFixture::Load(ARCHIVEREC *archive, const std::string &name, uint32_t extra) {
  void *block = nullptr;
  uint32_t size = 0;
  if (!KArchiveLoadFile(archive, name.c_str(), &block, &size, extra, 0, nullptr)) {
    return "<failed " + std::to_string(KErrGetCode()) + ">";
  }
  // The extra bytes are kept: size 100 with extra 4 gives 104 characters.
  std::string text(static_cast<char *>(block), size + extra);
  KMemFree(block, "KArchiveTest", 1, 0);
  return text;
}
