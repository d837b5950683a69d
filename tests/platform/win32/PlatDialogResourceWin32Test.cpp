// What the Windows build carries as dialog 113 and icon 1: the system's own forms, which
// DialogBoxParamA and LoadIconA read. The dialog is walked as the system walks a classic template
// (UTF-16 texts, each control on a 4-byte boundary) and compared with the same design the Linux
// build's template holds; the icon is a group of two square 32-bit pictures with their masks.
// The dialog manager reads the same two resources: the template as the design, the icon's
// pictures as the bytes of its images, turned top row first and into RGBA.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"
#include "tests/platform/ErrorDialogDesign.h"

#include "platform/win32/PlatWindows.h"

namespace {

// A resource's bytes, found through the backend as a program would find them.
struct BYTESPAN {
  const unsigned char *bytes = nullptr;
  uint32_t size = 0;
};

BYTESPAN Resource(uint16_t type, uint16_t name) {
  BYTESPAN span;
  PLATRESOURCE found = PlatResourceFind(nullptr, PlatResourceId(type), PlatResourceId(name), 0);
  if (!found) return span;
  span.bytes =
      static_cast<const unsigned char *>(PlatResourceLock(PlatResourceLoad(nullptr, found)));
  span.size = PlatResourceSize(nullptr, found);
  return span;
}

// Reads a template front to back; any read past the end marks the reader as failed and gives 0.
class TemplateReader {
 public:
  explicit TemplateReader(BYTESPAN span) : span_(span) {}
  bool Failed() const { return failed_; }
  bool AtEnd() const { return at_ == span_.size; }
  uint16_t Word() {
    if (at_ > span_.size || span_.size - at_ < 2) {
      failed_ = true;
      return 0;
    }
    uint16_t value = static_cast<uint16_t>(span_.bytes[at_] | span_.bytes[at_ + 1] << 8);
    at_ += 2;
    return value;
  }
  uint32_t Dword() {
    uint32_t low = Word();
    return low | static_cast<uint32_t>(Word()) << 16;
  }
  int16_t Short() { return static_cast<int16_t>(Word()); }
  // A UTF-16 text up to its terminator, as 8-bit characters; a character above 0x7F is kept as
  // '?', which no expected text holds.
  std::string Text() {
    std::string text;
    for (uint16_t c = Word(); c != 0 && !failed_; c = Word()) {
      text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return text;
  }
  void Align4() {
    while (at_ % 4 != 0 && at_ < span_.size) ++at_;
  }

 private:
  BYTESPAN span_;
  uint32_t at_ = 0;
  bool failed_ = false;
};

TEST(PlatDialogResource113Win32, CarriesTheErrorDialogAsDesigned) {
  PlatResourceSetTable(nullptr);
  BYTESPAN span = Resource(PLAT_RT_DIALOG, 113);
  ASSERT_NE(span.bytes, nullptr) << PlatGetLastError();
  TemplateReader reader(span);
  EXPECT_EQ(reader.Dword(), kErrorDialogStyle);
  EXPECT_EQ(reader.Dword(), 0u);  // extended style
  const uint16_t count = reader.Word();
  EXPECT_EQ(reader.Short(), 0);
  EXPECT_EQ(reader.Short(), 0);
  EXPECT_EQ(reader.Short(), kErrorDialogWidth);
  EXPECT_EQ(reader.Short(), kErrorDialogHeight);
  EXPECT_EQ(reader.Word(), 0);  // no menu
  EXPECT_EQ(reader.Word(), 0);  // the system's dialog class
  EXPECT_EQ(reader.Text(), kErrorDialogCaption);
  EXPECT_EQ(reader.Word(), kErrorDialogPointSize);
  EXPECT_EQ(reader.Text(), kErrorDialogFont);
  ASSERT_FALSE(reader.Failed());
  ASSERT_EQ(count, kErrorDialogItemCount);

  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const ERRORDIALOGITEM &expected = kErrorDialogItems[i];
    reader.Align4();
    EXPECT_EQ(reader.Dword(), expected.style);
    EXPECT_EQ(reader.Dword(), 0u);  // extended style
    EXPECT_EQ(reader.Short(), expected.x);
    EXPECT_EQ(reader.Short(), expected.y);
    EXPECT_EQ(reader.Short(), expected.cx);
    EXPECT_EQ(reader.Short(), expected.cy);
    EXPECT_EQ(reader.Word(), expected.id);
    EXPECT_EQ(reader.Word(), 0xFFFF);  // the class by its atom
    EXPECT_EQ(reader.Word(), expected.controlClass);
    EXPECT_EQ(reader.Text(), expected.text);
    EXPECT_EQ(reader.Word(), 0);  // no creation data
    ASSERT_FALSE(reader.Failed());
  }
  EXPECT_TRUE(reader.AtEnd());
}

// One picture of the group: its directory entry and its type-3 image.
struct GROUPENTRY {
  uint8_t width, height;
  uint16_t bits;
  uint32_t size;
  uint16_t id;
};

uint32_t Read32(const unsigned char *at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint16_t Read16(const unsigned char *at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

TEST(PlatDialogResource113Win32, IconOneHoldsTwoSquarePictures) {
  PlatResourceSetTable(nullptr);
  BYTESPAN group = Resource(PLAT_RT_GROUP_ICON, 1);
  ASSERT_NE(group.bytes, nullptr) << PlatGetLastError();
  ASSERT_GE(group.size, 6u);
  EXPECT_EQ(Read16(group.bytes), 0);
  EXPECT_EQ(Read16(group.bytes + 2), 1);  // icons, not cursors
  const uint16_t count = Read16(group.bytes + 4);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(group.size, 6u + 14u * count);

  const uint32_t sides[] = {32, 16};
  for (uint16_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const unsigned char *at = group.bytes + 6 + 14 * i;
    const GROUPENTRY entry = {at[0], at[1], Read16(at + 6), Read32(at + 8), Read16(at + 12)};
    const uint32_t side = sides[i];
    EXPECT_EQ(entry.width, side);
    EXPECT_EQ(entry.height, side);
    EXPECT_EQ(entry.bits, 32);

    BYTESPAN image = Resource(PLAT_RT_ICON, entry.id);
    ASSERT_NE(image.bytes, nullptr) << PlatGetLastError();
    const uint32_t maskRow = (side + 31) / 32 * 4;
    ASSERT_EQ(image.size, 40 + side * side * 4 + maskRow * side);
    EXPECT_EQ(entry.size, image.size);
    EXPECT_EQ(Read32(image.bytes), 40u);
    EXPECT_EQ(Read32(image.bytes + 4), side);
    EXPECT_EQ(Read32(image.bytes + 8), 2 * side);  // the pixels and the mask
    EXPECT_EQ(Read16(image.bytes + 14), 32);

    // Transparent corners around an opaque middle; rows run bottom up, so the top left pixel
    // lies in the last row.
    const unsigned char *pixels = image.bytes + 40;
    const unsigned char *mask = pixels + side * side * 4;
    EXPECT_EQ(pixels[((side - 1) * side) * 4 + 3], 0);
    EXPECT_NE(mask[(side - 1) * maskRow] & 0x80, 0);
    const uint32_t middle = side / 2;
    EXPECT_EQ(pixels[(middle * side + middle) * 4 + 3], 0xFF);
    EXPECT_EQ(mask[middle * maskRow + middle / 8] & (0x80 >> (middle % 8)), 0);
  }

  // The system takes the same group: it picks the picture of each size from it.
  PBYTE directory = const_cast<PBYTE>(group.bytes);
  EXPECT_EQ(LookupIconIdFromDirectoryEx(directory, TRUE, 32, 32, 0), Read16(group.bytes + 18));
  EXPECT_EQ(LookupIconIdFromDirectoryEx(directory, TRUE, 16, 16, 0), Read16(group.bytes + 32));
}

// The template that the explanation without a screen and a headless dialog read is the one
// that the window shows; its texts stay where the first load put them.
TEST(PlatDialogResource113Win32, LoadsAsDesignedFromTheSystemsTemplate) {
  PlatResourceSetTable(nullptr);
  static PLATDIALOGTEMPLATE dialog;
  ASSERT_TRUE(PlatDialogTemplateLoad(PlatModuleSelf(), PlatResourceId(113), &dialog))
      << PlatGetLastError();
  ExpectTheErrorDialogDesign(dialog);
  const char *caption = dialog.caption;
  ASSERT_TRUE(PlatDialogTemplateLoad(nullptr, "#113", &dialog)) << PlatGetLastError();
  EXPECT_EQ(dialog.caption, caption);

  EXPECT_FALSE(PlatDialogTemplateLoad(nullptr, PlatResourceId(114), &dialog));
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(dialog.itemCount, 0u);
  EXPECT_FALSE(PlatDialogTemplateLoad(nullptr, "", &dialog));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(PlatDialogTemplateLoad(&dialog, PlatResourceId(113), &dialog));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
}

TEST(PlatDialogResource113Win32, IconOneGivesThePicturesOfItsImagesTopRowFirstInRgba) {
  PlatResourceSetTable(nullptr);
  PLATICON icon = PlatIconLoad(PlatModuleSelf(), PlatResourceId(1));
  ASSERT_NE(icon, nullptr) << PlatGetLastError();
  EXPECT_EQ(PlatIconLoad(nullptr, "#1"), icon);

  BYTESPAN group = Resource(PLAT_RT_GROUP_ICON, 1);
  ASSERT_GE(group.size, 6u + 14u * 2);
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    PLATICONIMAGE picture;
    ASSERT_TRUE(PlatIconGetImage(icon, i, &picture));
    const uint32_t side = group.bytes[6 + 14 * i];
    ASSERT_EQ(picture.width, side);
    ASSERT_EQ(picture.height, side);
    BYTESPAN image = Resource(PLAT_RT_ICON, Read16(group.bytes + 6 + 14 * i + 12));
    ASSERT_GE(image.size, 40 + side * side * 4);
    // The image's rows run bottom up in blue, green, red, alpha.
    uint32_t differing = 0;
    for (uint32_t y = 0; y < side; ++y) {
      for (uint32_t x = 0; x < side; ++x) {
        const unsigned char *rgba = picture.rgba + (y * side + x) * 4;
        const unsigned char *bgra = image.bytes + 40 + ((side - 1 - y) * side + x) * 4;
        differing += rgba[0] != bgra[2] || rgba[1] != bgra[1] || rgba[2] != bgra[0] ||
                     rgba[3] != bgra[3];
      }
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(picture.rgba[3], 0);  // the top left corner is transparent
  }
  PLATICONIMAGE none;
  EXPECT_FALSE(PlatIconGetImage(icon, 2, &none));
  EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);

  EXPECT_EQ(PlatIconLoad(nullptr, PlatResourceId(7)), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

}  // namespace
