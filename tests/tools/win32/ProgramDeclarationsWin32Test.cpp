// What the shipped programs declare to the system, read from the built files: the header the
// loader reads (Windows 7 and later, large-address-aware, randomised, no-execute pages, aware
// of terminal servers), the manifest it reads before the program starts (the execution level
// asked for, the systems supported, the stager's themed controls and DPI awareness), and the
// version information that the file's properties and the elevation prompt show, read through
// the system's own version calls as those two read it.
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/ToolRun.h"

#include "platform/win32/PlatWindows.h"

namespace {

struct PROGRAM {
  const char *path;
  const char *file;         // OriginalFilename
  const char *level;        // the requested execution level
  const char *description;  // FileDescription
  const char *product;      // ProductName
  uint16_t subsystem;       // 2 the graphical subsystem, 3 the console's
  bool dialogs;             // asks for Common Controls 6 and DPI awareness
};

const PROGRAM kPrograms[] = {
    {STAGER_PATH, "stager.exe", "requireAdministrator", "Quenlin Stager", "Vorgath", 2, true},
    {RXA_PATH, "rxa.exe", "asInvoker", "Patch archive tool", "Kiln", 3, false},
    {KREG_PATH, "kreg.exe", "asInvoker", "Registry tool", "Kiln", 3, false},
};

uint32_t Get16(const std::string &bytes, size_t at) {
  return (uint8_t)bytes[at] | (uint32_t)(uint8_t)bytes[at + 1] << 8;
}

uint32_t Get32(const std::string &bytes, size_t at) {
  return Get16(bytes, at) | Get16(bytes, at + 2) << 16;
}

// The program's RT_MANIFEST resource 1 as text, as the loader finds it; empty when it has none.
std::string ManifestOf(const char *path) {
  HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return "";
  std::string text;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const char *bytes = loaded != nullptr ? (const char *)LockResource(loaded) : nullptr;
  if (bytes != nullptr) text.assign(bytes, SizeofResource(module, found));
  FreeLibrary(module);
  return text;
}

size_t Count(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ProgramDeclarationsWin32Test, HeaderAsksForWindows7WithTheSecurityFlags) {
  for (const PROGRAM &p : kPrograms) {
    SCOPED_TRACE(p.file);
    const std::string image = ReadAll(p.path);
    ASSERT_GT(image.size(), 0x40u);
    ASSERT_EQ(image.compare(0, 2, "MZ"), 0);
    const size_t pe = Get32(image, 0x3C);
    ASSERT_LT(pe, image.size() - 24 - 72);
    ASSERT_EQ(image.compare(pe, 4, std::string("PE\0\0", 4)), 0);
    const size_t optional = pe + 24;
    ASSERT_EQ(Get16(image, optional), 0x10Bu) << "not a 32-bit image";

    EXPECT_EQ(Get16(image, pe + 22) & 0x0020, 0x0020u) << "not large-address-aware";
    const uint32_t dll = Get16(image, optional + 70);
    EXPECT_EQ(dll & 0x0040, 0x0040u) << "no DYNAMIC_BASE";
    EXPECT_EQ(dll & 0x0100, 0x0100u) << "no NX_COMPAT";
    EXPECT_EQ(dll & 0x8000, 0x8000u) << "no TERMINAL_SERVER_AWARE";
    EXPECT_EQ(Get16(image, optional + 40), 6u) << "MajorOperatingSystemVersion";
    EXPECT_EQ(Get16(image, optional + 42), 1u) << "MinorOperatingSystemVersion";
    EXPECT_EQ(Get16(image, optional + 48), 6u) << "MajorSubsystemVersion";
    EXPECT_EQ(Get16(image, optional + 50), 1u) << "MinorSubsystemVersion";
    EXPECT_EQ(Get16(image, optional + 68), p.subsystem) << "Subsystem";
  }
}

TEST(ProgramDeclarationsWin32Test, ManifestNamesTheLevelAndTheSupportedSystems) {
  const char *const systems[] = {
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
  };
  for (const PROGRAM &p : kPrograms) {
    SCOPED_TRACE(p.file);
    const std::string manifest = ManifestOf(p.path);
    ASSERT_NE(manifest, "") << "no manifest resource (type 24, id 1)";
    EXPECT_EQ(Count(manifest, "<requestedExecutionLevel "), 1u) << manifest;
    EXPECT_EQ(Count(manifest, "level=\"" + std::string(p.level) + "\" uiAccess=\"false\""), 1u)
        << manifest;
    for (const char *id : systems) {
      EXPECT_EQ(Count(manifest, "<supportedOS Id=\"" + std::string(id) + "\"/>"), 1u) << id;
    }
    const size_t themed = p.dialogs ? 1 : 0;
    EXPECT_EQ(Count(manifest, "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              themed);
    EXPECT_EQ(Count(manifest, ">true</dpiAware>"), themed);
  }
}

TEST(ProgramDeclarationsWin32Test, VersionInformationNamesTheReleaseAndTheProgram) {
  for (const PROGRAM &p : kPrograms) {
    SCOPED_TRACE(p.file);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(p.path, &ignored);
    ASSERT_GT(size, 0u) << "no version resource: error " << GetLastError();
    std::string info(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(p.path, 0, size, &info[0]));

    void *value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(&info[0], "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const VS_FIXEDFILEINFO *fixed = (const VS_FIXEDFILEINFO *)value;
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, (2u << 16) | 23u);  // 2.23
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);                // .0.0
    EXPECT_EQ(fixed->dwProductVersionMS, (2u << 16) | 23u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    // The strings are found through the language and code page that Translation names.
    ASSERT_TRUE(VerQueryValueA(&info[0], "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(((const WORD *)value)[0], 0x0409);
    EXPECT_EQ(((const WORD *)value)[1], 1200);
    const struct {
      const char *name;
      std::string value;
    } strings[] = {
        {"CompanyName", "Quenlin Entertainment"},
        {"FileDescription", p.description},
        {"FileVersion", "2.23"},
        {"OriginalFilename", p.file},
        {"ProductName", p.product},
        {"ProductVersion", "2.23"},
    };
    for (const auto &s : strings) {
      const std::string query = std::string("\\StringFileInfo\\040904B0\\") + s.name;
      char *text = nullptr;
      ASSERT_TRUE(VerQueryValueA(&info[0], query.c_str(), (void **)&text, &length)) << s.name;
      EXPECT_EQ(std::string(text), s.value) << s.name;
    }
  }
}

}  // namespace
