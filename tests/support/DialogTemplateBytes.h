// Dialog templates and icons made in memory for the dialog tests, in the binary layouts of
// docs/dialog-template.md (written here independently of kmc, so that the two writers check
// each other), and a resource table of the test's own that holds them.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/PlatDialog.h"
#include "platform/PlatResource.h"

// Tests describe a dialog as plain structs, with the small makers filling in the style bits for
// each kind of control. TestDialogBytes then flattens the description into one byte string through
// the TestPut helpers, which append to the end, so the order of the calls is the layout.
// TestResources keeps such strings, or those of TestIconBytes, alive and puts a table pointing at
// them in place of the current one until it is destroyed.
struct TESTITEM {
  uint16_t controlClass;
  uint32_t style;  // WS_CHILD | WS_VISIBLE are added by the makers below
  uint16_t id;
  int16_t x, y, cx, cy;
  std::string text;
};

struct TESTDIALOG {
  uint32_t style;
  int16_t x, y, cx, cy;
  uint16_t pointSize;
  std::string font;
  std::string caption;
  std::vector<TESTITEM> items;
};

constexpr uint32_t kTestChild = PLAT_WS_CHILD | PLAT_WS_VISIBLE;

// The style argument replaces the default rather than adding to it: a caller that passes its own
// loses PLAT_WS_TABSTOP unless it names it again.
inline TESTITEM TestButton(uint16_t id, int16_t x, int16_t y, int16_t cx, int16_t cy,
                           const std::string &text, uint32_t style = PLAT_WS_TABSTOP) {
  return {PLAT_CLASS_BUTTON, kTestChild | PLAT_BS_PUSHBUTTON | style, id, x, y, cx, cy, text};
}

inline TESTITEM TestDefaultButton(uint16_t id, int16_t x, int16_t y, int16_t cx, int16_t cy,
                                  const std::string &text, uint32_t style = PLAT_WS_TABSTOP) {
  return {PLAT_CLASS_BUTTON, kTestChild | PLAT_BS_DEFPUSHBUTTON | style, id, x, y, cx, cy, text};
}

inline TESTITEM TestEdit(uint16_t id, int16_t x, int16_t y, int16_t cx, int16_t cy,
                         uint32_t style = PLAT_ES_MULTILINE | PLAT_ES_READONLY | PLAT_WS_BORDER |
                                          PLAT_WS_VSCROLL | PLAT_WS_TABSTOP) {
  return {PLAT_CLASS_EDIT, kTestChild | style, id, x, y, cx, cy, ""};
}

inline TESTITEM TestStatic(int16_t x, int16_t y, int16_t cx, int16_t cy, const std::string &text) {
  return {PLAT_CLASS_STATIC, kTestChild | PLAT_SS_LEFT | PLAT_WS_GROUP, PLAT_ID_NONE,
          x, y, cx, cy, text};
}

inline TESTITEM TestGroup(uint16_t id, int16_t x, int16_t y, int16_t cx, int16_t cy,
                          const std::string &text) {
  return {PLAT_CLASS_BUTTON, kTestChild | PLAT_BS_GROUPBOX, id, x, y, cx, cy, text};
}

// Low byte first, whatever the host's byte order: 0x1234 becomes 34 12. Bits above the sixteenth
// are dropped.
inline void TestPut16(std::string *out, uint32_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void TestPut32(std::string *out, uint32_t value) {
  TestPut16(out, value & 0xFFFF);
  TestPut16(out, value >> 16);
}

// The length before the text leaves out the closing zero byte: "OK" is stored as 02 00 4F 4B 00.
inline void TestPutText(std::string *out, const std::string &text) {
  TestPut16(out, static_cast<uint32_t>(text.size()));
  *out += text;
  out->push_back('\0');
}

inline std::string TestDialogBytes(const TESTDIALOG &dialog) {
  std::string out = "KDLG";
  TestPut16(&out, 1);
  TestPut16(&out, static_cast<uint32_t>(dialog.items.size()));
  TestPut32(&out, dialog.style);
  for (int16_t value : {dialog.x, dialog.y, dialog.cx, dialog.cy}) {
    // A negative coordinate keeps its two's complement bits: -1 is written as FF FF.
    TestPut16(&out, static_cast<uint16_t>(value));
  }
  TestPut16(&out, dialog.pointSize);
  TestPutText(&out, dialog.font);
  TestPutText(&out, dialog.caption);
  for (const TESTITEM &item : dialog.items) {
    // The style comes before the class here, unlike in TESTITEM, and is written as it stands, so
    // an item filled in by hand must carry the child and visible bits itself.
    TestPut32(&out, item.style);
    TestPut16(&out, item.controlClass);
    TestPut16(&out, item.id);
    for (int16_t value : {item.x, item.y, item.cx, item.cy}) {
      TestPut16(&out, static_cast<uint16_t>(value));
    }
    TestPutText(&out, item.text);
  }
  return out;
}

// An icon of the given sizes; pixel (x, y) of image i is (i, x, y, 255).
inline std::string TestIconBytes(const std::vector<uint16_t> &sides) {
  std::string out = "KICO";
  TestPut16(&out, 1);
  TestPut16(&out, static_cast<uint32_t>(sides.size()));
  for (size_t i = 0; i < sides.size(); ++i) {
    // Width and height are the same side, written twice; sides {16, 32} give 8 + (4 + 1024) + (4 +
    // 4096) = 5136 bytes.
    TestPut16(&out, sides[i]);
    TestPut16(&out, sides[i]);
    for (uint32_t y = 0; y < sides[i]; ++y) {
      for (uint32_t x = 0; x < sides[i]; ++x) {
        out.push_back(static_cast<char>(i));
        out.push_back(static_cast<char>(x));
        out.push_back(static_cast<char>(y));
        out.push_back(static_cast<char>(0xFF));
      }
    }
  }
  return out;
}

// A resource table of the test's own, active while the object lives.
class TestResources {
 public:
  TestResources() = default;
  TestResources(const TestResources &) = delete;
  TestResources &operator=(const TestResources &) = delete;
  ~TestResources() {
    // Runs before the members are destroyed, so the table is withdrawn while its entries and bytes
    // still exist.
    if (installed_) PlatResourceSetTable(previous_);
  }

  void Add(uint16_t type, uint16_t name, const std::string &bytes) {
    // Each string has its own heap object because the entry below keeps a raw pointer into it,
    // which must stay valid when data_ grows.
    data_.push_back(std::make_unique<std::string>(bytes));
    entries_.push_back({type, name, PLAT_LANG_NEUTRAL, nullptr, nullptr,
                        reinterpret_cast<const unsigned char *>(data_.back()->data()),
                        static_cast<uint32_t>(data_.back()->size())});
  }

  void Install() {
    // The table points into entries_, which a later Add may reallocate, so Install must be called
    // again after adding more.
    table_ = {entries_.data(), static_cast<uint32_t>(entries_.size())};
    const PLATRESOURCETABLE *before = PlatResourceSetTable(&table_);
    // On a repeated Install the table being replaced is this object's own; keeping the first
    // answer lets the destructor restore the outer one.
    if (!installed_) previous_ = before;
    installed_ = true;
  }

 private:
  std::vector<std::unique_ptr<std::string>> data_;
  std::vector<PLATRESOURCEENTRY> entries_;
  PLATRESOURCETABLE table_ = {nullptr, 0};
  const PLATRESOURCETABLE *previous_ = nullptr;
  bool installed_ = false;
};
