// The Windows backend over the module's real resources, as windres compiled them from the .rc
// script of kmc: each resource found through FindResource with the bytes the lookup hands out,
// the dialog as the system's template, the icon through LoadIcon, the exact-language rule that
// FindResourceExA alone does not keep, other modules' handles, and the message table read by
// FormatMessageA.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/PlatError.h"
#include "platform/PlatMessage.h"
#include "platform/PlatResource.h"

#include "platform/win32/PlatWindows.h"

namespace {

class PlatResourceWin32Test : public ::testing::Test {
 protected:
  void SetUp() override { PlatResourceSetTable(nullptr); }
};

struct RESOURCECASE {
  const char *what;
  const char *type;
  const char *name;
  uint16_t language;
};

TEST_F(PlatResourceWin32Test, FindsEachResourceWithTheSystemsBytes) {
  const RESOURCECASE cases[] = {
      {"the message table", PlatResourceId(11), PlatResourceId(1), 0x0409},
      {"dialog 113", PlatResourceId(5), PlatResourceId(113), 0},
      {"the icon group", PlatResourceId(14), PlatResourceId(1), 0},
      {"the first icon image", PlatResourceId(3), PlatResourceId(1), 0},
      {"the key", "#256", "LBPTYCIPBO", 0},
  };
  for (const RESOURCECASE &c : cases) {
    SCOPED_TRACE(c.what);
    PLATRESOURCE found = PlatResourceFind(nullptr, c.type, c.name, c.language);
    ASSERT_NE(found, nullptr) << PlatGetLastError();
    HRSRC system = FindResourceExA(nullptr, c.type, c.name, c.language);
    ASSERT_NE(system, nullptr);
    const void *bytes = PlatResourceLock(PlatResourceLoad(nullptr, found));
    EXPECT_EQ(bytes, LockResource(LoadResource(nullptr, system)));
    EXPECT_EQ(PlatResourceSize(PlatModuleSelf(), found), SizeofResource(nullptr, system));
    EXPECT_GT(PlatResourceSize(nullptr, found), 0u);
  }
  PLATRESOURCE key = PlatResourceFind(nullptr, "#256", "lbptycipbo", PLAT_LANG_DEFAULT);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(PlatResourceSize(nullptr, key), 84u);
}

TEST_F(PlatResourceWin32Test, TheDialogIsTheSystemsTemplate) {
  PLATRESOURCE found = PlatResourceFind(nullptr, PlatResourceId(5), PlatResourceId(113), 0);
  ASSERT_NE(found, nullptr);
  const unsigned char *bytes =
      static_cast<const unsigned char *>(PlatResourceLock(PlatResourceLoad(nullptr, found)));
  ASSERT_GE(PlatResourceSize(nullptr, found), 18u);
  const DLGTEMPLATE *dialog = reinterpret_cast<const DLGTEMPLATE *>(bytes);
  EXPECT_EQ(dialog->style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | DS_MODALFRAME |
                                              DS_SETFONT | DS_CENTER));
  EXPECT_EQ(dialog->dwExtendedStyle, 0u);
  EXPECT_EQ(dialog->cdit, 8);
  EXPECT_EQ(dialog->cx, 353);
  EXPECT_EQ(dialog->cy, 239);
  // No menu, the dialog class, then the caption in UTF-16.
  const WORD *words = reinterpret_cast<const WORD *>(bytes + 18);
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[1], 0);
  std::string caption;
  for (const WORD *c = words + 2; *c != 0 && caption.size() < 64; ++c) {
    caption += static_cast<char>(*c);
  }
  EXPECT_EQ(caption, "Quenlin Stager v2.23");
}

TEST_F(PlatResourceWin32Test, TheIconLoadsThroughItsGroup) {
  EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1)), nullptr);
  HICON small = static_cast<HICON>(
      LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1), IMAGE_ICON, 16, 16, 0));
  ASSERT_NE(small, nullptr);
  DestroyIcon(small);
}

// FindResourceExA answers a language the resource lacks with its neutral one; the lookup keeps
// an exact language exact.
TEST_F(PlatResourceWin32Test, AnExactLanguageStaysExact) {
  EXPECT_NE(FindResourceExA(nullptr, "#256", "LBPTYCIPBO", 0x0409), nullptr);
  PlatSetLastError(0);
  EXPECT_EQ(PlatResourceFind(nullptr, "#256", "LBPTYCIPBO", 0x0409), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
  PlatSetLastError(0);
  EXPECT_EQ(PlatResourceFind(nullptr, PlatResourceId(11), PlatResourceId(1), 0x0407), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
  PlatSetLastError(0);
  EXPECT_EQ(PlatResourceFind(nullptr, PlatResourceId(5), PlatResourceId(114), 0), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  PlatSetLastError(0);
  EXPECT_EQ(PlatResourceFind(nullptr, PlatResourceId(6), PlatResourceId(1), 0), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

// Another module of the process is asked for its own resources; a handle of one module is no
// handle of another.
TEST_F(PlatResourceWin32Test, OtherModulesAndTheirHandles) {
  PLATMODULE kernel = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  PlatSetLastError(0);
  EXPECT_EQ(PlatResourceFind(kernel, "#256", "LBPTYCIPBO", 0), nullptr);
  EXPECT_NE(PlatGetLastError(), 0u);

  PLATRESOURCE own = PlatResourceFind(nullptr, PlatResourceId(5), PlatResourceId(113), 0);
  ASSERT_NE(own, nullptr);
  PlatSetLastError(0);
  EXPECT_EQ(PlatResourceLoad(kernel, own), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(PlatResourceSize(kernel, own), 0u);
}

TEST_F(PlatResourceWin32Test, FormatMessageReadsTheTable) {
  for (uint32_t id : {0x85100000u, 0x8510006Cu, 0x85100081u, 0x887601C2u, 0x88780096u}) {
    SCOPED_TRACE(id);
    char system[256] = "", ours[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, id, 0x0400, system, sizeof system, nullptr);
    ASSERT_GT(length, 2u) << GetLastError();
    EXPECT_EQ(std::string(system + length - 2), "\r\n");
    EXPECT_EQ(PlatMessageFormat(PLAT_FORMAT_MESSAGE_FROM_HMODULE |
                                    PLAT_FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, id, PLAT_LANG_DEFAULT, ours, sizeof ours),
              length);
    EXPECT_STREQ(ours, system);
  }
}

}  // namespace
