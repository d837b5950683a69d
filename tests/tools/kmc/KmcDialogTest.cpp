// The resource compiler's dialog and icon forms: sources read line by line, laid out byte for
// byte, read back by the platform's parsers, damaged lines named with their file and line, and
// the two commands end to end.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatDialog.h"
#include "tests/support/DialogTemplateBytes.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolRun.h"
#include "tools/kmc/Kmc.h"

namespace {

// Compiles small dialog and icon sources and checks the result from both sides: the bytes against
// a layout written by hand or by the tests' own writer, and the values the platform's readers get
// back from them. A parse step fills plain structures and a build step lays these out, each
// returning false with an error text on failure. Tables of damaged sources pin those errors. The
// last test runs the command itself on files in a temporary directory.
const char kSource[] =
    "; a comment\r\n"
    "dialog  -5 7 200 100\r\n"
    "   ; an indented comment\n"
    "style   WS_POPUP WS_CAPTION DS_SETFONT 0x00000100\n"
    "caption \"A \\\"quoted\\\" \\\\ caption\"\n"
    "font    8 \"MS Sans Serif\"\n"
    "\n"
    "defpushbutton  1     10  -20  50 14  \"&OK\"  WS_TABSTOP WS_GROUP\n"
    "pushbutton     1002  70  20   50 14  \"\"     -WS_VISIBLE WS_DISABLED\n"
    "edit           1001  5   40   190 50 \"\"     ES_MULTILINE ES_READONLY WS_BORDER WS_VSCROLL\n"
    "ltext          none  5   92   100 8  \"A static, with ; and blanks  inside\"\n"
    "groupbox       0     0   0    200 100 \"Frame\"\n";

// The source mixes CRLF and LF line ends, comments, a blank line and escaped quotes. A semicolon
// inside quotes belongs to the text and begins no comment.
TEST(KmcDialog, ASourceRoundTripsThroughThePlatformParser) {
  KMCDIALOG dialog;
  std::string error;
  ASSERT_TRUE(KmcDialogParse(kSource, "d.dlg", &dialog, &error)) << error;
  KMCBYTES bytes;
  ASSERT_TRUE(KmcDialogBuild(dialog, &bytes, &error)) << error;

  PLATDIALOGTEMPLATE parsed;
  ASSERT_TRUE(PlatDialogTemplateParse(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed));
  // A number on the style line is ORed in with the named flags, so 0x00000100 arrives as one more
  // bit.
  EXPECT_EQ(parsed.style, PLAT_WS_POPUP | PLAT_WS_CAPTION | PLAT_DS_SETFONT | 0x100u);
  EXPECT_EQ(parsed.x, -5);
  EXPECT_EQ(parsed.y, 7);
  EXPECT_EQ(parsed.cx, 200);
  EXPECT_EQ(parsed.cy, 100);
  EXPECT_EQ(parsed.pointSize, 8);
  EXPECT_STREQ(parsed.font, "MS Sans Serif");
  EXPECT_STREQ(parsed.caption, "A \"quoted\" \\ caption");

  // Controls are child and visible without the source saying so. A minus sign removes a style:
  // -WS_VISIBLE on control 1002 leaves child, plus the disabled bit it adds.
  const uint32_t child = PLAT_WS_CHILD | PLAT_WS_VISIBLE;
  // In source order. The three button kinds share one class and differ by style bits, of which the
  // plain push button adds none. The id none becomes PLAT_ID_NONE, while 0 is an ordinary id.
  const PLATDIALOGITEMTEMPLATE expected[] = {
      {child | PLAT_BS_DEFPUSHBUTTON | PLAT_WS_TABSTOP | PLAT_WS_GROUP, PLAT_CLASS_BUTTON, 1, 10,
       -20, 50, 14, "&OK"},
      {PLAT_WS_CHILD | PLAT_WS_DISABLED, PLAT_CLASS_BUTTON, 1002, 70, 20, 50, 14, ""},
      {child | PLAT_ES_MULTILINE | PLAT_ES_READONLY | PLAT_WS_BORDER | PLAT_WS_VSCROLL,
       PLAT_CLASS_EDIT, 1001, 5, 40, 190, 50, ""},
      {child, PLAT_CLASS_STATIC, PLAT_ID_NONE, 5, 92, 100, 8,
       "A static, with ; and blanks  inside"},
      {child | PLAT_BS_GROUPBOX, PLAT_CLASS_BUTTON, 0, 0, 0, 200, 100, "Frame"},
  };
  // The loop below indexes expected by the parsed count, so a larger count has to end the test
  // before it reads past the array.
  ASSERT_EQ(parsed.itemCount, sizeof expected / sizeof expected[0]);
  for (uint32_t i = 0; i < parsed.itemCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parsed.items[i].style, expected[i].style);
    EXPECT_EQ(parsed.items[i].controlClass, expected[i].controlClass);
    EXPECT_EQ(parsed.items[i].id, expected[i].id);
    EXPECT_EQ(parsed.items[i].x, expected[i].x);
    EXPECT_EQ(parsed.items[i].y, expected[i].y);
    EXPECT_EQ(parsed.items[i].cx, expected[i].cx);
    EXPECT_EQ(parsed.items[i].cy, expected[i].cy);
    EXPECT_STREQ(parsed.items[i].text, expected[i].text);
    EXPECT_EQ(dialog.items[i].line, 8 + static_cast<int>(i));
  }
  // The compiler and the tests' own writer lay the same template out alike.
  TESTDIALOG same = {parsed.style, -5, 7, 200, 100, 8, "MS Sans Serif", parsed.caption, {}};
  for (const PLATDIALOGITEMTEMPLATE &item : expected) {
    same.items.push_back({item.controlClass, item.style, item.id, item.x, item.y, item.cx,
                          item.cy, item.text});
  }
  std::string theirs = TestDialogBytes(same);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), theirs);
}

// The example of docs/dialog-template.md, byte for byte.
TEST(KmcDialog, LaysTheTemplateOutAsDocumented) {
  KMCDIALOG dialog;
  std::string error;
  ASSERT_TRUE(KmcDialogParse("dialog 0 0 100 50\n"
                             "style WS_POPUP DS_CENTER\n"
                             "caption \"Hi\"\n"
                             "defpushbutton 1 -2 3 40 14 \"&OK\" WS_TABSTOP\n",
                             "d.dlg", &dialog, &error))
      << error;
  KMCBYTES bytes;
  ASSERT_TRUE(KmcDialogBuild(dialog, &bytes, &error)) << error;
  // Numbers are little-endian: WS_POPUP | DS_CENTER is 0x80000800, stored as 00 08 00 80, and -2
  // is 0xFFFE, stored as FE FF. A string carries a 16-bit length that leaves out its closing NUL.
  // Nothing is padded: the part up to the caption takes 30 bytes, so the control's 32-bit style
  // begins at offset 30, which is no multiple of 4. The font fields keep their place when no font
  // is given.
  const unsigned char expected[] = {
      'K',  'D',  'L',  'G',  0x01, 0x00, 0x01, 0x00,  // signature, version 1, one control
      0x00, 0x08, 0x00, 0x80,                          // WS_POPUP | DS_CENTER
      0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x32, 0x00,  // 0, 0, 100 x 50
      0x00, 0x00,                                      // no point size
      0x00, 0x00, 0x00,                                // no font: length 0, NUL
      0x02, 0x00, 'H',  'i',  0x00,                    // the caption
      0x01, 0x00, 0x01, 0x50,                          // child, visible, tab stop, default
      0x80, 0x00, 0x01, 0x00,                          // a button, id 1
      0xFE, 0xFF, 0x03, 0x00, 0x28, 0x00, 0x0E, 0x00,  // -2, 3, 40 x 14
      0x03, 0x00, '&',  'O',  'K',  0x00,              // its text
  };
  EXPECT_EQ(bytes, KMCBYTES(expected, expected + sizeof expected));
}

// Shared by the dialog and the icon test. The source is a std::string because many cases are
// joined at run time from a common first part.
struct BADLINE {
  const char *what;
  std::string source;
  const char *expected;  // a piece of the error line
};

TEST(KmcDialog, RejectsBadLinesNamingThem) {
  const std::string head = "dialog 0 0 10 10\n";
  const std::string manyControls = [&] {
    std::string source = head;
    for (int i = 0; i <= 64; ++i) source += "ltext none 0 0 1 1 \"x\"\n";
    return source;
  }();
  const BADLINE cases[] = {
      {"a control before the dialog line", "ltext none 0 0 1 1 \"x\"\n",
       "d.dlg:1: the source must begin with the 'dialog' line"},
      {"no dialog line", "; nothing\n", "d.dlg: the source has no 'dialog' line"},
      {"two dialog lines", head + head, "d.dlg:2: a second 'dialog' line"},
      {"a dialog line short of a column", "dialog 0 0 10\n", "d.dlg:1: expected: dialog x y"},
      {"a negative width", "dialog 0 0 -10 10\n", "width '-10' is not a number from 0"},
      {"a position beyond 16 bits", "dialog 40000 0 10 10\n", "x '40000'"},
      {"a letter in a number", "dialog 0 1a 10 10\n", "y '1a'"},
      {"an unknown style", head + "style WS_POPUP WS_SIZEBOX\n", "d.dlg:2: unknown style 'WS_SIZEBOX'"},
      {"a caption without quotes", head + "caption Hi\n", "d.dlg:2: expected: caption \"TEXT\""},
      {"a caption after a control", head + "ltext none 0 0 1 1 \"x\"\ncaption \"late\"\n",
       "d.dlg:3: 'caption' must come before the first control"},
      {"a point size of 0", head + "style DS_SETFONT\nfont 0 \"Sans\"\n", "d.dlg:3: point size '0'"},
      {"a font without DS_SETFONT", head + "font 8 \"Sans\"\n",
       "a 'font' line needs DS_SETFONT"},
      {"DS_SETFONT without a font", head + "style DS_SETFONT\n", "DS_SETFONT needs a 'font' line"},
      {"an unknown kind", head + "checkbox 5 0 0 1 1 \"x\"\n", "d.dlg:2: unknown line 'checkbox'"},
      {"a control without its text", head + "pushbutton 5 0 0 1 1 WS_TABSTOP\n",
       "d.dlg:2: expected: pushbutton id x y width height \"TEXT\""},
      {"an id beyond 16 bits", head + "pushbutton 65536 0 0 1 1 \"x\"\n", "id '65536'"},
      {"the id of none as a number", head + "pushbutton 65535 0 0 1 1 \"x\"\n", "id '65535'"},
      {"an id given twice", head + "pushbutton 5 0 0 1 1 \"a\"\n\npushbutton 5 0 0 1 1 \"b\"\n",
       "d.dlg:4: id 5 was given already on line 2"},
      {"a quote left open", head + "ltext none 0 0 1 1 \"open\n", "d.dlg:2: a quote is not closed"},
      {"an unknown escape", head + "ltext none 0 0 1 1 \"a\\nb\"\n", "only \\\" and \\\\"},
      {"a tab in a text", head + "ltext none 0 0 1 1 \"a\tb\"\n", "holds a control character"},
      {"a quote inside a column", head + "ltext none 0 0 1 1 \"a\"b\n", "closing quote must end"},
      {"too many controls", manyControls, "d.dlg:66: more than 64 controls"},
  };
  for (const BADLINE &c : cases) {
    SCOPED_TRACE(c.what);
    KMCDIALOG dialog;
    std::string error;
    EXPECT_FALSE(KmcDialogParse(c.source, "d.dlg", &dialog, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

TEST(KmcDialog, RefusesWhatTheLayoutCannotHold) {
  KMCDIALOG dialog;
  // One more than a 16-bit length can hold; cut to 16 bits it would read as 0.
  dialog.caption = std::string(65536, 'c');
  KMCBYTES bytes;
  std::string error;
  EXPECT_FALSE(KmcDialogBuild(dialog, &bytes, &error));
  EXPECT_NE(error.find("longer than 65535"), std::string::npos) << error;
  // 65535 is 0xFFFF, the largest length that fits, so the same dialog must now build.
  dialog.caption = std::string(65535, 'c');
  EXPECT_TRUE(KmcDialogBuild(dialog, &bytes, &error)) << error;
  PLATDIALOGTEMPLATE parsed;
  ASSERT_TRUE(PlatDialogTemplateParse(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed));
  // strlen stops at the first NUL, so this shows that the text came through whole and that its
  // terminator follows directly.
  EXPECT_EQ(strlen(parsed.caption), 65535u);
}

// Inside an image a semicolon is a pixel, not a comment, so the row ;;# is three pixels wide.
// Blanks around a row are dropped, which leaves three characters of the first one as well. Six
// digits give an opaque colour, while eight end in the alpha: FF00FF80 has alpha 0x80.
const char kIcon[] =
    "; two pictures\n"
    "color . 00000000\n"
    "color # 102030\n"
    "color ; FF00FF80\n"
    "image 3 2\n"
    "  #.;  \n"
    ";;#\n"
    "\n"
    "image 1 1\n"
    ".\n";

TEST(KmcIcon, ASourceRoundTripsThroughThePlatformLoader) {
  std::vector<KMCICONIMAGE> images;
  std::string error;
  ASSERT_TRUE(KmcIconParse(kIcon, "i.icon", &images, &error)) << error;
  KMCBYTES bytes;
  ASSERT_TRUE(KmcIconBuild(images, &bytes, &error)) << error;
  // Pixels follow in source order, four bytes each: red, green, blue, alpha. The header takes 8
  // bytes, the first picture 4 + 6 * 4 = 28 and the second 4 + 4 = 8, together 44.
  const unsigned char expected[] = {
      'K',  'I',  'C',  'O',  0x01, 0x00, 0x02, 0x00,  // signature, version 1, two pictures
      0x03, 0x00, 0x02, 0x00,                          // 3 x 2
      0x10, 0x20, 0x30, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x80,  // # . ;
      0xFF, 0x00, 0xFF, 0x80, 0xFF, 0x00, 0xFF, 0x80, 0x10, 0x20, 0x30, 0xFF,  // ; ; #
      0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // 1 x 1, transparent
  };
  ASSERT_EQ(bytes, KMCBYTES(expected, expected + sizeof expected));

  // The loader looks icons up by id among the installed resources, so the built bytes have to be
  // registered as icon 9 first.
  TestResources resources;
  resources.Add(PLAT_RT_ICON, 9, std::string(bytes.begin(), bytes.end()));
  resources.Install();
  PLATICON icon = PlatIconLoad(nullptr, PlatResourceId(9));
  ASSERT_NE(icon, nullptr);
  PLATICONIMAGE image;
  ASSERT_TRUE(PlatIconGetImage(icon, 0, &image));
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  // Pixel 5 is row 1, column 2 of a picture 3 wide (1 * 3 + 2), the # at the lower right. Byte 2
  // of its four is blue, 0x30 from 102030.
  EXPECT_EQ(image.rgba[5 * 4 + 2], 0x30);
  ASSERT_TRUE(PlatIconGetImage(icon, 1, &image));
  EXPECT_EQ(image.width, 1u);
}

TEST(KmcIcon, RejectsBadLinesNamingThem) {
  const std::string palette = "color . 000000\n";
  // Lines and columns in the messages count from 1. Missing rows are reported on the image line, 3
  // in the last case, as the source ends before there is a row to point at. A blank can be given
  // no colour, so one inside a row is an error.
  const BADLINE cases[] = {
      {"no image", palette, "i.icon: the source has no image"},
      {"an unknown line", palette + "picture 1 1\n", "i.icon:2: unknown line 'picture'"},
      {"a colour of two characters", "color ab 000000\n", "i.icon:1: expected: color"},
      {"a colour for a blank", "color \t 000000\n", "i.icon:1: expected: color"},
      {"a colour of five digits", "color x 12345\n", "colour '12345' is not RRGGBB"},
      {"a colour with a letter", "color x 12345G\n", "colour '12345G'"},
      {"a character given twice", palette + "\ncolor . FFFFFF\n",
       "i.icon:3: '.' was given a colour already on line 1"},
      {"an image of width 0", palette + "image 0 1\n", "i.icon:2: expected: image WIDTH HEIGHT"},
      {"an image wider than 256", palette + "image 257 1\n", "each from 1 to 256"},
      {"a short row", palette + "image 2 2\n..\n.\n",
       "i.icon:4: a row of image 1 must be 2 characters wide, found 1"},
      {"a character without a colour", palette + "image 3 1\n.x.\n",
       "i.icon:3: column 2: 'x' has no colour"},
      {"a blank inside a row", palette + "image 3 1\n. .\n", "column 2: ' ' has no colour"},
      {"rows missing at the end", palette + "\nimage 1 3\n.\n",
       "i.icon:3: image 1 lacks 2 of its 3 rows"},
  };
  for (const BADLINE &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<KMCICONIMAGE> images;
    std::string error;
    EXPECT_FALSE(KmcIconParse(c.source, "i.icon", &images, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  std::string nine = palette;
  for (int i = 0; i < 9; ++i) nine += "image 1 1\n.\n";
  std::vector<KMCICONIMAGE> images;
  std::string error;
  EXPECT_FALSE(KmcIconParse(nine, "i.icon", &images, &error));
  EXPECT_NE(error.find("i.icon:18: more than 8 images"), std::string::npos) << error;
}

TEST(KmcDialogCommand, CompilesSourcesAndNamesTheBadLine) {
  TempDir dir;
  const std::string d = dir.Path() + "/";
  WriteAll(d + "good.dlg", "dialog 0 0 10 10\nltext none 0 0 1 1 \"x\"\n");
  WriteAll(d + "bad.dlg", "dialog 0 0 10 10\n\nltext none 0 0 1 1 x\n");
  WriteAll(d + "good.icon", "color . 000000\nimage 1 1\n.\n");
  WriteAll(d + "Manifest.txt", "dialog 7 0 good.dlg dialog\nicon 7 0 good.icon icon\n");
  WriteAll(d + "BadManifest.txt", "dialog 7 0 bad.dlg dialog\n");
  const std::string kmc = KMC_PATH;

  Result run = RunShell(Quote(kmc) + " dialog " + Quote(d + "good.dlg") + " " +
                            Quote(d + "good.bin"),
                        dir.Path());
  EXPECT_EQ(run.exit, 0) << run.err;
  std::string bytes = ReadAll(d + "good.bin");
  PLATDIALOGTEMPLATE parsed;
  ASSERT_TRUE(PlatDialogTemplateParse(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed));
  EXPECT_EQ(parsed.itemCount, 1u);

  run = RunShell(Quote(kmc) + " icon " + Quote(d + "good.icon") + " " + Quote(d + "icon.bin"),
                 dir.Path());
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(ReadAll(d + "icon.bin").size(), 8u + 4u + 4u);

  run = RunShell(Quote(kmc) + " dialog " + Quote(d + "bad.dlg") + " " + Quote(d + "never.bin"),
                 dir.Path());
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find(d + "bad.dlg:3: expected: ltext id x y width height"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadAll(d + "never.bin").empty());

  run = RunShell(Quote(kmc) + " icon " + Quote(d + "good.icon"), dir.Path());
  EXPECT_EQ(run.exit, 2);

  // Through the manifest, as the build runs it.
  run = RunShell(Quote(kmc) + " resources " + Quote(d + "Manifest.txt") + " " +
                     Quote(d + "table.cpp"),
                 dir.Path());
  EXPECT_EQ(run.exit, 0) << run.err;
  std::string table = ReadAll(d + "table.cpp");
  EXPECT_NE(table.find("{0x0005, 0x0007, 0x0000, nullptr, nullptr, kData0, " +
                       std::to_string(bytes.size()) + "u}"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("{0x0003, 0x0007, 0x0000, nullptr, nullptr, kData1, 16u}"),
            std::string::npos)
      << table;
  run = RunShell(Quote(kmc) + " resources " + Quote(d + "BadManifest.txt") + " " +
                     Quote(d + "bad.cpp"),
                 dir.Path());
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find(d + "bad.dlg:3:"), std::string::npos) << run.err;
}

}  // namespace
