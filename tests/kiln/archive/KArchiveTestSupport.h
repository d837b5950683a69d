// What the archive tests share: archives built by the rxa writer into files of a test's own, a
// platform read that a test can count or make fail, and small helpers.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "kiln/archive/KArchive.h"
#include "kiln/archive/KArchiveInternal.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "tools/rxa/RxaWriter.h"

// count bytes that differ from file to file: byte i of the file seeded seed.
RXABYTES Pattern(uint32_t count, uint32_t seed);

// The reads the platform was asked for, and a way to make them fail.
struct READLOG {
  std::vector<uint32_t> sizes;  // the size of every platform read, in order
  uint32_t failCode = 0;        // non-zero: every read fails with this code
  uint32_t failFirst = 0;       // with failCode: how many reads fail before they succeed again
};
extern READLOG g_reads;

class KArchiveFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes bytes to a file named name in the test's directory; its path in the system's form.
  std::string WriteFile(const std::string &name, const RXABYTES &bytes);
  // Builds an archive of inputs with options into a file and opens it with priority.
  ARCHIVEREC *Open(const std::vector<RXAINPUT> &inputs, const RXAOPTIONS &options = {},
                   int32_t priority = 0, const std::string &name = "test.rxa");
  // Serialises layout into a file and opens it; null when the open fails.
  ARCHIVEREC *OpenLayout(const RXALAYOUT &layout, const std::string &name = "test.rxa");
  // Loads name whole ("<failed N>" with the error code when the load fails).
  std::string Load(ARCHIVEREC *archive, const std::string &name, uint32_t extra = 0);

  TempDir dir;
};

inline std::string Text(const RXABYTES &bytes) {
  return std::string(bytes.begin(), bytes.end());
}
