// Names outside the system's code page on the Windows backend: files, directories, full paths,
// registry keys, values and texts, and programs started, all with Cyrillic names given in UTF-8,
// and bytes that are not UTF-8 refused with ERROR_INVALID_NAME, never stored as '?'.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatFile.h"
#include "platform/PlatProcess.h"
#include "platform/PlatRegistry.h"
#include "tests/platform/PlatRegistryTestSupport.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/win32/WideRegistryValue.h"

namespace {

namespace fs = std::filesystem;

// тест, каталог and файл.txt, in UTF-8 and in the system's units.
const std::string kTest = u8"\u0442\u0435\u0441\u0442";
const std::string kFolder = u8"\u043a\u0430\u0442\u0430\u043b\u043e\u0433";
const std::string kFile = u8"\u0444\u0430\u0439\u043b.txt";
const std::wstring kWideFile = L"\u0444\u0430\u0439\u043b.txt";

// Not UTF-8: a lone Latin-1 byte, a cut sequence, an overlong form, a surrogate.
const char *const kNotUtf8[] = {"caf\xe9", "x\xd1", "\xc0\xaf", "\xed\xa0\x80"};

TEST(PlatUtf8NamesWin32, FilesAndDirectoriesTakeTheirNames) {
  TempDir temp;
  const std::string folder = temp.System(kFolder);
  ASSERT_EQ(PlatDirectoryCreate(folder.c_str()), 1) << PlatGetLastError();
  const std::string path = folder + "\\" + kFile;
  PLATFILE file = PlatFileCreate(path.c_str(), PLAT_CREATE_NEW);
  ASSERT_NE(file, PLAT_INVALID_FILE) << PlatGetLastError();
  uint32_t done = 0;
  ASSERT_EQ(PlatFileWrite(file, "abc", 3, &done), 1);
  PlatFileClose(file);
  // The name on the drive is the one given, as the library's wide paths see it.
  EXPECT_TRUE(fs::exists(fs::path(temp.Path()) / fs::path(L"\u043a\u0430\u0442\u0430\u043b\u043e\u0433") /
                         kWideFile));
  EXPECT_NE(PlatFileAttributes(path.c_str()), PLAT_ATTR_INVALID);
  file = PlatFileOpenRead(path.c_str(), 0);
  ASSERT_NE(file, PLAT_INVALID_FILE) << PlatGetLastError();
  char read[8];
  ASSERT_EQ(PlatFileRead(file, read, sizeof read, &done), 1);
  EXPECT_EQ(std::string(read, done), "abc");
  PlatFileClose(file);

  // The full path is UTF-8 and measured in its bytes.
  char full[PLAT_MAX_PATH];
  const uint32_t length = PlatPathFull((folder + "\\.\\" + kFile).c_str(), full, sizeof full);
  ASSERT_EQ(length, path.size());
  EXPECT_EQ(std::string(full), path);
  char tight[PLAT_MAX_PATH];
  EXPECT_EQ(PlatPathFull(path.c_str(), tight, (uint32_t)path.size()), path.size() + 1);

  EXPECT_EQ(PlatFileDelete(path.c_str()), 1);
  EXPECT_EQ(PlatFileAttributes(path.c_str()), PLAT_ATTR_INVALID);

  for (const char *bad : kNotUtf8) {
    SCOPED_TRACE(bad);
    const std::string badPath = temp.System(bad);
    EXPECT_EQ(PlatFileCreate(badPath.c_str(), PLAT_CREATE_ALWAYS), PLAT_INVALID_FILE);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(PlatDirectoryCreate(badPath.c_str()), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(PlatPathFull(badPath.c_str(), full, sizeof full), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_NAME);
  }
  // Nothing was made of them: the folder is the only entry.
  std::vector<std::wstring> names;
  for (const auto &entry : fs::directory_iterator(fs::path(temp.Path()))) {
    names.push_back(entry.path().filename().wstring());
  }
  EXPECT_EQ(names, std::vector<std::wstring>{L"\u043a\u0430\u0442\u0430\u043b\u043e\u0433"});
}

class PlatUtf8RegistryWin32 : public ::testing::Test {
 protected:
  TempRegistry registry_;
};

TEST_F(PlatUtf8RegistryWin32, KeysValuesAndTextsKeepTheirNames) {
  const std::string path = "Software\\" + kTest;
  Key key;
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, path.c_str(), &key));
  const std::string text = "C:\\" + kFolder + "\\patch.exe";
  const std::string multi = text + std::string(1, '\0') + kFile + std::string(2, '\0');
  ASSERT_EQ(PlatRegSetValue(key.handle, kFile.c_str(), REG_SZ, text.c_str(),
                            (uint32_t)text.size() + 1),
            1)
      << PlatGetLastError();
  ASSERT_EQ(PlatRegSetValue(key.handle, "multi", REG_MULTI_SZ, multi.data(), (uint32_t)multi.size()),
            1);

  // Another program reads the system's units.
  uint32_t type = 0;
  const std::wstring widePath = L"Software\\\u0442\u0435\u0441\u0442";
  EXPECT_TRUE(WideRegistryValue(false, widePath.c_str(), kWideFile.c_str(), &type) ==
              L"C:\\\u043a\u0430\u0442\u0430\u043b\u043e\u0433\\patch.exe" + std::wstring(1, L'\0'));
  EXPECT_EQ(type, REG_SZ);

  // The caller reads UTF-8, with UTF-8 sizes: a room one byte short is ERROR_MORE_DATA.
  Read read = ReadValue(key.handle, kFile.c_str());
  EXPECT_EQ(read.bytes, text + std::string(1, '\0'));
  EXPECT_EQ(ReadValue(key.handle, "multi").bytes, multi);
  char data[256];
  uint32_t size = (uint32_t)text.size();
  EXPECT_EQ(PlatRegQueryValue(key.handle, kFile.c_str(), &type, data, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, text.size() + 1);

  // Enumerated names are UTF-8, measured in bytes.
  Key parent;
  ASSERT_TRUE(Open(HKEY_CURRENT_USER, "Software", &parent));
  EXPECT_EQ(SubkeyNames(parent.handle), std::vector<std::string>{kTest});
  char name[64];
  uint32_t nameSize = 0, dataSize = 0;
  std::vector<std::string> values;
  for (uint32_t i = 0; i < 2; ++i) {
    nameSize = sizeof name;
    dataSize = sizeof data;
    ASSERT_EQ(PlatRegEnumValue(key.handle, i, name, &nameSize, &type, data, &dataSize), 1);
    values.push_back(name);
    if (std::string(name) == kFile) {
      EXPECT_EQ(std::string(data, dataSize), read.bytes);
    }
  }
  EXPECT_EQ(values.size(), 2u);
  nameSize = (uint32_t)kFile.size();  // no room for the terminator
  dataSize = 0;
  uint32_t at = values[0] == kFile ? 0 : 1;
  EXPECT_EQ(PlatRegEnumValue(key.handle, at, name, &nameSize, &type, nullptr, &dataSize), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(nameSize, kFile.size() + 1);
  EXPECT_EQ(dataSize, text.size() + 1);
}

TEST_F(PlatUtf8RegistryWin32, BytesThatAreNotUtf8AreRefusedAndNothingIsStored) {
  Key key;
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, "Refusals", &key));
  for (const char *bad : kNotUtf8) {
    SCOPED_TRACE(bad);
    Key made;
    EXPECT_FALSE(Create(HKEY_CURRENT_USER, bad, &made));
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(PlatRegSetValue(key.handle, bad, REG_DWORD, "\1\0\0\0", 4), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(PlatRegSetValue(key.handle, "text", REG_SZ, bad, (uint32_t)strlen(bad) + 1), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_NAME);
  }
  // Binary data is bytes, whatever they are.
  EXPECT_EQ(PlatRegSetValue(key.handle, "binary", REG_BINARY, "caf\xe9", 4), 1);
  Key root;
  ASSERT_TRUE(Open(HKEY_CURRENT_USER, "", &root));
  EXPECT_EQ(SubkeyNames(root.handle), std::vector<std::string>{"Refusals"});
  EXPECT_EQ(ValueNames(key.handle), std::vector<std::string>{"binary"});
}

TEST(PlatUtf8NamesWin32, AProgramStartsFromAndInFoldersOutsideTheCodePage) {
  TempDir temp;
  const std::string program = temp.System(kTest + "\\" + kTest + ".exe");
  const std::string directory = temp.System(kFolder);
  std::error_code error;
  fs::create_directories(fs::u8path(temp.Path() + "\\" + kTest), error);
  fs::create_directories(fs::u8path(directory), error);
  ASSERT_TRUE(fs::copy_file(fs::absolute(TEST_START_HELPER, error), fs::u8path(program), error))
      << error.message();
  // The helper reports into a file named by its environment, which its C runtime reads.
  const std::string report = temp.System("report");
  ScopedEnv reportPath("KILN_START_REPORT", report.c_str());
  PLATPROCESS *process = nullptr;
  ASSERT_EQ(PlatProcessStart(program.c_str(), directory.c_str(), &process), 1)
      << PlatGetLastError();
  EXPECT_EQ(PlatProcessWait(process, PLAT_WAIT_INFINITE), 1);
  uint32_t code = 99;
  EXPECT_EQ(PlatProcessExitCode(process, &code), 1);
  EXPECT_EQ(code, 0u);
  PlatProcessClose(process);
  EXPECT_TRUE(fs::exists(fs::u8path(report)));

  for (const char *bad : kNotUtf8) {
    EXPECT_EQ(PlatProcessStart(temp.System(bad).c_str(), directory.c_str(), &process), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(PlatProcessStart(program.c_str(), temp.System(bad).c_str(), &process), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_NAME);
  }
}

}  // namespace
