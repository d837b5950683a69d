// The system's dialog template read into the manager's: templates written here byte by byte in
// the system's layout (independently of kmc), read back field by field, refused for what the
// manager cannot show and for damage, and the program's own dialog 113 cut short at every length.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"

#include "platform/win32/PlatDialogBoxInternal.h"

namespace {

// A variable field of the system's layout: none, an ordinal, or a text.
struct SYSFIELD {
  enum { NONE, ORDINAL, TEXT } kind;
  uint16_t ordinal;
  std::u16string text;
};

SYSFIELD None() { return {SYSFIELD::NONE, 0, u""}; }
SYSFIELD Ordinal(uint16_t value) { return {SYSFIELD::ORDINAL, value, u""}; }
SYSFIELD Text(const std::u16string &text) { return {SYSFIELD::TEXT, 0, text}; }

struct SYSITEM {
  uint32_t style;
  int16_t x, y, cx, cy;
  uint16_t id;
  SYSFIELD controlClass;
  SYSFIELD text;
  std::string data;  // creation data
};

struct SYSDIALOG {
  uint32_t style;
  int16_t x, y, cx, cy;
  SYSFIELD menu, windowClass;
  std::u16string caption;
  uint16_t pointSize;
  std::u16string font;
  std::vector<SYSITEM> items;
  int count = -1;    // the control count written, when not the number of items
  std::string tail;  // bytes after the last control
};

void Put16(std::string *out, uint32_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string *out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

void PutUnits(std::string *out, const std::u16string &text) {
  for (char16_t unit : text) Put16(out, unit);
  Put16(out, 0);
}

void PutField(std::string *out, const SYSFIELD &field) {
  if (field.kind == SYSFIELD::NONE) {
    Put16(out, 0);
  } else if (field.kind == SYSFIELD::ORDINAL) {
    Put16(out, 0xFFFF);
    Put16(out, field.ordinal);
  } else {
    PutUnits(out, field.text);
  }
}

std::string Bytes(const SYSDIALOG &dialog) {
  std::string out;
  Put32(&out, dialog.style);
  Put32(&out, 0);
  Put16(&out, dialog.count >= 0 ? dialog.count : static_cast<uint32_t>(dialog.items.size()));
  for (int16_t value : {dialog.x, dialog.y, dialog.cx, dialog.cy}) Put16(&out, value);
  PutField(&out, dialog.menu);
  PutField(&out, dialog.windowClass);
  PutUnits(&out, dialog.caption);
  if (dialog.style & PLAT_DS_SETFONT) {
    Put16(&out, dialog.pointSize);
    PutUnits(&out, dialog.font);
  }
  for (const SYSITEM &item : dialog.items) {
    while (out.size() % 4 != 0) out.push_back('\0');
    Put32(&out, item.style);
    Put32(&out, 0);
    for (int16_t value : {item.x, item.y, item.cx, item.cy}) Put16(&out, value);
    Put16(&out, item.id);
    PutField(&out, item.controlClass);
    PutField(&out, item.text);
    Put16(&out, static_cast<uint32_t>(item.data.size()));
    out += item.data;
  }
  return out + dialog.tail;
}

constexpr uint32_t kChild = PLAT_WS_CHILD | PLAT_WS_VISIBLE;

// A button by its atom, an edit box without a text, a static by its class's name in mixed case.
SYSDIALOG Base() {
  SYSDIALOG dialog = {PLAT_WS_POPUP | PLAT_WS_CAPTION | PLAT_DS_SETFONT, 5, -6, 200, 100,
                      None(), None(), u"Base", 8, u"MS Sans Serif", {}, -1, ""};
  dialog.items = {
      {kChild | PLAT_BS_DEFPUSHBUTTON | PLAT_WS_TABSTOP, 10, 20, 50, 14, 1,
       Ordinal(PLAT_CLASS_BUTTON), Text(u"&OK"), ""},
      {kChild | PLAT_ES_MULTILINE | PLAT_ES_READONLY, 10, 40, 180, 0, 1001,
       Ordinal(PLAT_CLASS_EDIT), None(), ""},
      {kChild | PLAT_SS_LEFT, 10, 60, 100, 8, PLAT_ID_NONE, Text(u"sTaTiC"), Text(u"Line"), ""},
  };
  return dialog;
}

// Converts and parses bytes; 0 with the last error as the two calls leave it.
int Read(const std::string &bytes, PLATDIALOGTEMPLATE *dialog, std::string *storage) {
  memset(dialog, 0, sizeof *dialog);
  unsigned char *converted = nullptr;
  uint32_t size = 0;
  // A copy of exactly the bytes, so that a read past them leaves the heap block.
  unsigned char *exact = static_cast<unsigned char *>(malloc(bytes.size() + 1));
  memcpy(exact, bytes.data(), bytes.size());
  int done = PlatDialogTemplateFromSystem(exact, static_cast<uint32_t>(bytes.size()), &converted,
                                          &size);
  free(exact);
  if (!done) return 0;
  storage->assign(reinterpret_cast<const char *>(converted), size);
  free(converted);
  return PlatDialogTemplateParse(storage->data(), static_cast<uint32_t>(storage->size()), dialog);
}

TEST(PlatDialogTemplateFromSystem, ReadsEveryFieldIntoTheManagersTemplate) {
  static PLATDIALOGTEMPLATE dialog;
  std::string storage;
  ASSERT_TRUE(Read(Bytes(Base()), &dialog, &storage)) << PlatGetLastError();
  EXPECT_EQ(dialog.style, PLAT_WS_POPUP | PLAT_WS_CAPTION | PLAT_DS_SETFONT);
  EXPECT_EQ(dialog.x, 5);
  EXPECT_EQ(dialog.y, -6);
  EXPECT_EQ(dialog.cx, 200);
  EXPECT_EQ(dialog.cy, 100);
  EXPECT_EQ(dialog.pointSize, 8);
  EXPECT_STREQ(dialog.font, "MS Sans Serif");
  EXPECT_STREQ(dialog.caption, "Base");
  ASSERT_EQ(dialog.itemCount, 3u);
  const struct {
    uint16_t controlClass, id;
    int16_t x, y, cx, cy;
    const char *text;
  } expected[] = {
      {PLAT_CLASS_BUTTON, 1, 10, 20, 50, 14, "&OK"},
      {PLAT_CLASS_EDIT, 1001, 10, 40, 180, 0, ""},
      {PLAT_CLASS_STATIC, PLAT_ID_NONE, 10, 60, 100, 8, "Line"},
  };
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const PLATDIALOGITEMTEMPLATE &item = dialog.items[i];
    EXPECT_EQ(item.style, Base().items[i].style);
    EXPECT_EQ(item.controlClass, expected[i].controlClass);
    EXPECT_EQ(item.id, expected[i].id);
    EXPECT_EQ(item.x, expected[i].x);
    EXPECT_EQ(item.y, expected[i].y);
    EXPECT_EQ(item.cx, expected[i].cx);
    EXPECT_EQ(item.cy, expected[i].cy);
    EXPECT_STREQ(item.text, expected[i].text);
  }

  // Without DS_SETFONT there is no font, and the fields end at the caption.
  SYSDIALOG plain = Base();
  plain.style &= ~PLAT_DS_SETFONT;
  plain.items.clear();
  ASSERT_TRUE(Read(Bytes(plain), &dialog, &storage)) << PlatGetLastError();
  EXPECT_EQ(dialog.pointSize, 0);
  EXPECT_STREQ(dialog.font, "");
  EXPECT_STREQ(dialog.caption, "Base");
  EXPECT_EQ(dialog.itemCount, 0u);
}

TEST(PlatDialogTemplateFromSystem, TakesOrRefusesEachVariationAsTheManagerCan) {
  struct VARIATION {
    const char *what;
    std::function<void(SYSDIALOG *)> change;
    size_t cut;  // bytes taken off the end
    bool taken;
  };
  const VARIATION variations[] = {
      {"zeros that pad the end to 4 bytes", [](SYSDIALOG *d) { d->tail = std::string(2, '\0'); },
       0, true},
      {"creation data, skipped", [](SYSDIALOG *d) { d->items[0].data = "abcd"; }, 0, true},
      {"classes by their names",
       [](SYSDIALOG *d) {
         d->items[0].controlClass = Text(u"BUTTON");
         d->items[1].controlClass = Text(u"edit");
       },
       0, true},
      {"a whole word of padding", [](SYSDIALOG *d) { d->tail = std::string(4, '\0'); }, 0,
       false},
      {"a byte after the end", [](SYSDIALOG *d) { d->tail = "x"; }, 0, false},
      {"creation data past the end", [](SYSDIALOG *d) { d->items[2].data = "ab"; }, 2, false},
      {"a menu by ordinal", [](SYSDIALOG *d) { d->menu = Ordinal(5); }, 0, false},
      {"a menu by name", [](SYSDIALOG *d) { d->menu = Text(u"Menu"); }, 0, false},
      {"a window class of its own", [](SYSDIALOG *d) { d->windowClass = Text(u"Mine"); }, 0,
       false},
      {"a picture as a control's text", [](SYSDIALOG *d) { d->items[2].text = Ordinal(1); }, 0,
       false},
      {"a class the manager lacks, by name",
       [](SYSDIALOG *d) { d->items[2].controlClass = Text(u"ListBox"); }, 0, false},
      {"a class the manager lacks, by atom",
       [](SYSDIALOG *d) { d->items[2].controlClass = Ordinal(0x0083); }, 0, false},
      {"a control without a class", [](SYSDIALOG *d) { d->items[2].controlClass = None(); }, 0,
       false},
      {"a count above the items", [](SYSDIALOG *d) { d->count = 4; }, 0, false},
      {"a count below the items", [](SYSDIALOG *d) { d->count = 2; }, 0, false},
      {"more controls than the manager holds",
       [](SYSDIALOG *d) { d->items.resize(PLAT_DIALOG_MAX_ITEMS + 1, d->items[0]); }, 0, false},
      {"a negative width", [](SYSDIALOG *d) { d->items[0].cx = -1; }, 0, false},
      {"an extended template", [](SYSDIALOG *d) { d->style = 0xFFFF0001; }, 0, false},
  };
  for (const VARIATION &variation : variations) {
    SCOPED_TRACE(variation.what);
    SYSDIALOG source = Base();
    variation.change(&source);
    std::string bytes = Bytes(source);
    bytes.resize(bytes.size() - variation.cut);
    static PLATDIALOGTEMPLATE dialog;
    std::string storage;
    PlatSetLastError(0);
    EXPECT_EQ(Read(bytes, &dialog, &storage) != 0, variation.taken);
    if (!variation.taken) {
      EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_DATA);
    }
  }
}

// A character beyond ASCII comes in UTF-8, whatever the system's code page (a Cyrillic caption
// under an English system, a character beyond the 16-bit plane); a NUL never comes of it, the
// ASCII around it stays as it was, and an unpaired surrogate becomes U+FFFD.
TEST(PlatDialogTemplateFromSystem, TextsBeyondAsciiComeInUtf8) {
  struct Case {
    const char16_t *caption;
    const char *expected;
  } cases[] = {
      {u"Caf\u00e9!", "Caf\xC3\xA9!"},
      {u"\u0422\u0435\u0441\u0442 x", "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 x"},
      {u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
      {u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},
  };
  for (const Case &c : cases) {
    SYSDIALOG source = Base();
    source.caption = c.caption;
    static PLATDIALOGTEMPLATE dialog;
    std::string storage;
    ASSERT_TRUE(Read(Bytes(source), &dialog, &storage)) << PlatGetLastError();
    EXPECT_EQ(std::string(dialog.caption), c.expected);
  }
}

TEST(PlatDialogTemplateFromSystem, RefusesNullArguments) {
  unsigned char *converted = nullptr;
  uint32_t size = 7;
  const std::string bytes = Bytes(Base());
  EXPECT_FALSE(PlatDialogTemplateFromSystem(nullptr, 10, &converted, &size));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(PlatDialogTemplateFromSystem(bytes.data(), 10, nullptr, &size));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(PlatDialogTemplateFromSystem(bytes.data(), 10, &converted, nullptr));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(converted, nullptr);
}

// The program's own template, cut at every length short of its end: every field runs past what
// is left at some cut, and each cut is refused.
TEST(PlatDialogTemplateFromSystem, EveryCutOfTheProgramsTemplateIsRefused) {
  PlatResourceSetTable(nullptr);
  PLATRESOURCE found =
      PlatResourceFind(nullptr, PlatResourceId(PLAT_RT_DIALOG), PlatResourceId(113), 0);
  ASSERT_NE(found, nullptr) << PlatGetLastError();
  const char *bytes = static_cast<const char *>(PlatResourceLock(PlatResourceLoad(nullptr, found)));
  const std::string whole(bytes, PlatResourceSize(nullptr, found));
  static PLATDIALOGTEMPLATE dialog;
  std::string storage;
  ASSERT_TRUE(Read(whole, &dialog, &storage)) << PlatGetLastError();
  uint32_t taken = 0;
  for (size_t length = 0; length < whole.size(); ++length) {
    PlatSetLastError(0);
    if (Read(whole.substr(0, length), &dialog, &storage) ||
        PlatGetLastError() != ERROR_INVALID_DATA) {
      ++taken;
      ADD_FAILURE() << "cut at " << length << " bytes: error " << PlatGetLastError();
    }
  }
  EXPECT_EQ(taken, 0u);
}

}  // namespace
