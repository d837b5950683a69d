// The resources in the forms Windows reads: the system's dialog template and icon images byte
// for byte, the icon group with its image ids, the .rc script that windres takes, and the rc
// command end to end. That windres and the system read them is checked on the Windows build
// (tests/platform/win32/).
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/support/ToolRun.h"
#include "tools/kmc/Kmc.h"

namespace {

// Two lower-case digits per byte with nothing between them (0x0a gives "0a"), so an expected
// string can be cut into adjacent literals at the field borders and still compare equal.
std::string Hex(const KMCBYTES &bytes) {
  std::string out;
  char byte[4];
  for (unsigned char b : bytes) {
    snprintf(byte, sizeof byte, "%02x", b);
    out += byte;
  }
  return out;
}

// EXPECT_TRUE and not ASSERT_TRUE, because gtest's fatal checks need a function that returns void.
// After a failed parse the failure is recorded and the caller goes on with whatever the dialog
// holds.
KMCDIALOG Parse(const std::string &source) {
  KMCDIALOG dialog;
  std::string error;
  EXPECT_TRUE(KmcDialogParse(source, "d.dlg", &dialog, &error)) << error;
  return dialog;
}

struct TEMPLATECASE {
  const char *what;
  std::string source;
  std::string hex;
};

TEST(KmcDialogBuildWin32, LaysOutTheSystemsTemplate) {
  // Numbers stand low byte first: WS_POPUP (0x80000000) with DS_CENTER (0x0800) is 0x80000800,
  // written 00080080. The push button's 0x50010001 is WS_CHILD, WS_VISIBLE, WS_TABSTOP and
  // BS_DEFPUSHBUTTON, although the source names only WS_TABSTOP. The heads before the two controls
  // take 28 and 24 bytes, so the 4-byte boundary is met there without padding.
  const TEMPLATECASE cases[] = {
      // style, extended style, 1 control, 0 0 100 50, no menu, the dialog class, "Hi"; then on
      // a 4-byte boundary the control: style, extended style, -2 3 40 14, id 1, button, "&OK",
      // no creation data.
      {"a control", "dialog 0 0 100 50\nstyle WS_POPUP DS_CENTER\ncaption \"Hi\"\n"
                    "defpushbutton 1 -2 3 40 14 \"&OK\" WS_TABSTOP\n",
       "00080080" "00000000" "0100" "0000" "0000" "6400" "3200" "0000" "0000" "48006900" "0000"
       "01000150" "00000000" "feff" "0300" "2800" "0e00" "0100" "ffff8000" "26004f004b000000"
       "0000"},
      {"a font", "dialog 0 0 100 50\nstyle DS_SETFONT\ncaption \"Hi\"\nfont 8 \"A b\"\n",
       "40000000" "00000000" "0000" "0000" "0000" "6400" "3200" "0000" "0000" "48006900" "0000"
       "0800" "41002000" "62000000"},
      {"no caption, an id of none, an empty text",
       "dialog 0 0 100 50\nltext none 0 0 1 1 \"\"\n",
       "00000000" "00000000" "0100" "0000" "0000" "6400" "3200" "0000" "0000" "0000"
       "00000050" "00000000" "0000" "0000" "0100" "0100" "ffff" "ffff8200" "0000" "0000"},
  };
  for (const TEMPLATECASE &c : cases) {
    SCOPED_TRACE(c.what);
    KMCBYTES bytes;
    std::string error;
    ASSERT_TRUE(KmcDialogBuildWin32(Parse(c.source), &bytes, &error)) << error;
    EXPECT_EQ(Hex(bytes), c.hex);
  }
}

TEST(KmcDialogBuildWin32, TakesAsciiTextsOnly) {
  // One text from each place that can hold one: the caption, the font name and a control. Parse
  // accepts all three, so the refusal has to come from the build step.
  const std::string sources[] = {
      "dialog 0 0 1 1\ncaption \"caf\xc3\xa9\"\n",
      "dialog 0 0 1 1\nstyle DS_SETFONT\nfont 8 \"\xe9\"\n",
      "dialog 0 0 1 1\nltext none 0 0 1 1 \"\x80\"\n",
  };
  for (const std::string &source : sources) {
    SCOPED_TRACE(source);
    KMCBYTES bytes;
    std::string error;
    EXPECT_FALSE(KmcDialogBuildWin32(Parse(source), &bytes, &error));
    // The message is checked as well, so that a refusal for some other reason does not pass for
    // this one.
    EXPECT_NE(error.find("ASCII"), std::string::npos) << error;
  }
}

// A 2 x 2 picture: the top row opaque red and half-transparent green, the bottom row fully
// transparent and opaque blue.
KMCICONIMAGE SmallPicture() {
  KMCICONIMAGE image;
  image.width = 2;
  image.height = 2;
  // Four bytes a pixel in the order red, green, blue, alpha, rows from the top: 2 * 2 * 4 = 16
  // bytes.
  image.rgba = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0x80, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return image;
}

TEST(KmcIconImageWin32, BottomUpPixelsAndMask) {
  KMCBYTES bytes;
  std::string error;
  ASSERT_TRUE(KmcIconImageWin32(SmallPicture(), &bytes, &error)) << error;
  // A mask row is padded to 32 bits, so two pixels take 4 bytes and the two rows 8; with 16 bytes
  // of pixels that gives the 0x18 in the header. Only alpha 0 sets a mask bit: the green pixel
  // with alpha 0x80 leaves its bit clear.
  EXPECT_EQ(Hex(bytes),
            // header: 40 bytes, 2 wide, 4 high (pixels and mask), 1 plane, 32 bits, no
            // compression, 16 + 8 bytes of image, the rest 0
            "28000000" "02000000" "04000000" "0100" "2000" "00000000" "18000000"
            "00000000" "00000000" "00000000" "00000000"
            // the bottom row first, blue green red alpha
            "00000000" "ff0000ff" "0000ffff" "00ff0080"
            // the mask, bottom row first: the transparent pixel is the first of its row
            "80000000" "00000000");
}

TEST(KmcIconImageWin32, RefusesAPictureOfTheWrongSize) {
  KMCICONIMAGE image = SmallPicture();
  // Leaves 15 bytes where 2 x 2 pixels need 16.
  image.rgba.pop_back();
  KMCBYTES bytes;
  std::string error;
  EXPECT_FALSE(KmcIconImageWin32(image, &bytes, &error));
}

KMCRESOURCE Line(KMCKEY type, KMCKEY name, uint16_t language, const std::string &path,
                 KMCFORM form, int line) {
  KMCRESOURCE resource;
  resource.type = type;
  resource.name = name;
  resource.language = language;
  resource.path = path;
  resource.form = form;
  resource.line = line;
  return resource;
}

// Two pictures of different sizes, so that the group made from them has two entries; '.' is the
// transparent colour and '#' an opaque one.
const char kIcon[] =
    "color . 00000000\ncolor # 102030\n"
    "image 2 1\n#.\n"
    "image 1 1\n#\n";

TEST(KmcRcResources, AnIconBecomesImagesBehindItsGroup) {
  TempDir dir;
  WriteAll(dir.Native("i.icon"), kIcon);
  WriteAll(dir.Native("raw.bin"), "raw");
  // A raw type-3 resource keeps its id; the images take the ids it leaves free.
  std::vector<KMCRESOURCE> manifest = {
      Line({3, ""}, {2, ""}, 0, dir.Path() + "/raw.bin", KMC_FORM_RAW, 1),
      Line({3, ""}, {7, ""}, 0x0409, dir.Path() + "/i.icon", KMC_FORM_ICON, 2),
  };
  std::vector<KMCRCRESOURCE> out;
  std::string error;
  ASSERT_TRUE(KmcRcResources(manifest, &out, &error)) << error;
  // Four resources come from two manifest lines: the raw one, the two images, then their group.
  // The check is fatal because the lines below index up to out[3].
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].type.id, 3);
  EXPECT_EQ(out[0].name.id, 2);
  EXPECT_EQ(Hex(out[0].bytes), "726177");
  // Id 2 belongs to the raw resource, so the images get 1 and 3. They take their language from the
  // icon's manifest line.
  EXPECT_EQ(out[1].type.id, 3);
  EXPECT_EQ(out[1].name.id, 1);
  EXPECT_EQ(out[2].type.id, 3);
  EXPECT_EQ(out[2].name.id, 3);
  EXPECT_EQ(out[2].language, 0x0409);
  // Header, pixels and mask: the 2 x 1 picture has 8 bytes of pixels, the 1 x 1 picture 4, and
  // both have one mask row of 4 bytes.
  ASSERT_EQ(out[1].bytes.size(), 40u + 8u + 4u);
  ASSERT_EQ(out[2].bytes.size(), 40u + 4u + 4u);
  // The manifest said type 3, but its name 7 goes to the group, which has type 14; the images are
  // reached through the ids in the group.
  EXPECT_EQ(out[3].type.id, 14);
  EXPECT_EQ(out[3].name.id, 7);
  EXPECT_EQ(out[3].language, 0x0409);
  // Each entry gives width, height, two zero bytes, planes, bits, the image's size in bytes and
  // its id. 0x34 is 52 and 0x30 is 48, the sizes checked above, and the ids 1 and 3 must match the
  // images' names.
  EXPECT_EQ(Hex(out[3].bytes),
            "0000" "0100" "0200"
            "02" "01" "00" "00" "0100" "2000" "34000000" "0100"
            "01" "01" "00" "00" "0100" "2000" "30000000" "0300");
}

TEST(KmcRcResources, RefusesWhatWindowsCannotKeepApart) {
  TempDir dir;
  WriteAll(dir.Native("i.icon"), kIcon);
  WriteAll(dir.Native("raw.bin"), "raw");
  const std::string icon = dir.Path() + "/i.icon", raw = dir.Path() + "/raw.bin";
  struct BADCASE {
    const char *what;
    std::vector<KMCRESOURCE> manifest;
    const char *expected;
  };
  // The second case has two different types in the manifest, 3 and 14. They clash only after the
  // icon has become group 14 with name 1, so the check has to look at the resulting resources.
  const BADCASE cases[] = {
      {"an icon of another type", {Line({10, ""}, {1, ""}, 0, icon, KMC_FORM_ICON, 1)},
       "type must be icon or group_icon"},
      {"a group given twice",
       {Line({3, ""}, {1, ""}, 0, icon, KMC_FORM_ICON, 1),
        Line({14, ""}, {1, ""}, 0, raw, KMC_FORM_RAW, 2)},
       "lines 1 and 2"},
      {"a missing file", {Line({256, ""}, {0, "K"}, 0, raw + "x", KMC_FORM_RAW, 1)},
       "cannot open"},
  };
  for (const BADCASE &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<KMCRCRESOURCE> out;
    std::string error;
    EXPECT_FALSE(KmcRcResources(c.manifest, &out, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

// The bytes stay empty, since the script refers to the data by file name.
KMCRCRESOURCE Compiled(KMCKEY type, KMCKEY name, uint16_t language) {
  KMCRCRESOURCE resource;
  resource.type = type;
  resource.name = name;
  resource.language = language;
  resource.line = 3;
  return resource;
}

TEST(KmcEmitRc, OneLanguageAndGenericStatementPerResource) {
  const std::vector<KMCRCRESOURCE> resources = {
      Compiled({11, ""}, {1, ""}, 0x0409),
      Compiled({256, ""}, {0, "LBPTYCIPBO"}, 0),
      Compiled({0, "Custom_1"}, {0, "two words"}, 0x0C07),
  };
  // Matched with the resources by position: files[i] holds the data of resources[i].
  const std::vector<std::string> files = {"/b/r.1.bin", "/b/r.2.bin", "C:\\b\\r.3.bin"};
  std::string rc, error;
  ASSERT_TRUE(KmcEmitRc(resources, files, "Manifest.txt", &rc, &error)) << error;
  // Skips the head of the script up to its first empty line. A language splits into its low 10
  // bits and the 6 above them: 0x0C07 gives 0x07 and 0x03. A named type is written bare, a
  // resource name in quotes, and a backslash in a path is doubled.
  EXPECT_EQ(rc.substr(rc.find("\n\n") + 1),
            "\nLANGUAGE 0x09, 0x01\n1 11 \"/b/r.1.bin\"\n"
            "\nLANGUAGE 0x00, 0x00\n\"LBPTYCIPBO\" 256 \"/b/r.2.bin\"\n"
            "\nLANGUAGE 0x07, 0x03\n\"two words\" Custom_1 \"C:\\\\b\\\\r.3.bin\"\n");
  EXPECT_NE(rc.find("Generated by kmc from Manifest.txt"), std::string::npos);
}

TEST(KmcEmitRc, RefusesWhatWindresWouldMisread) {
  struct BADCASE {
    const char *what;
    KMCRCRESOURCE resource;
    std::string file;
    const char *expected;
  };
  // A named type stands in the script without quotes, so a blank, a leading digit or a word that
  // windres knows would change how the statement is read. Names are quoted, and a quote or
  // backslash in them is refused, whereas a path may hold backslashes.
  const BADCASE cases[] = {
      {"a type that is one of windres' words", Compiled({0, "dialog"}, {1, ""}, 0), "/f",
       "give the type as an id"},
      {"a type with a blank", Compiled({0, "MY TYPE"}, {1, ""}, 0), "/f",
       "give the type as an id"},
      {"a type that starts with a digit", Compiled({0, "9X"}, {1, ""}, 0), "/f",
       "give the type as an id"},
      {"a name with a quote", Compiled({10, ""}, {0, "a\"b"}, 0), "/f", "holds a quote"},
      {"a name with a backslash", Compiled({10, ""}, {0, "a\\b"}, 0), "/f", "holds a quote"},
      {"a path with a quote", Compiled({10, ""}, {1, ""}, 0), "/a\"b", "cannot be written"},
      {"a path with a line end", Compiled({10, ""}, {1, ""}, 0), "/a\nb", "cannot be written"},
  };
  for (const BADCASE &c : cases) {
    SCOPED_TRACE(c.what);
    std::string rc, error;
    EXPECT_FALSE(KmcEmitRc({c.resource}, {c.file}, "m", &rc, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

// Goes by content: an empty file counts as not there.
bool Exists(const std::string &path) {
  return !ReadAll(path).empty();
}

// The arguments pass through the shell unquoted, so a path with a blank would be split in two.
// Gives the exit code, or -1 when the command did not end normally, which no expected code equals.
int RunKmcRc(const std::string &arguments) {
  std::string command = std::string(KMC_PATH) + " " + arguments + " >/dev/null 2>&1";
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KmcRcCommand, WritesTheScriptAndOneFilePerResource) {
  TempDir dir;
  const std::string d = dir.Path() + "/";
  WriteAll(d + "Manifest.txt",
        "messagetable 1 0x0409 Messages.txt messages\n"
        "icon 1 0 i.icon icon\n"
        "#256 LBPTYCIPBO 0 key.bin\n");
  WriteAll(d + "Messages.txt", "1 one\n");
  WriteAll(d + "i.icon", kIcon);
  WriteAll(d + "key.bin", "key");
  WriteAll(d + "Bad.txt", "dialog 113 0 Missing.dlg dialog\n");

  ASSERT_EQ(RunKmcRc("rc " + d + "Manifest.txt " + d + "res.rc --depfile " + d + "res.d"), 0);
  std::string rc = ReadAll(d + "res.rc");
  // One file for the message table, two for the icon's images, one for its group and one for the
  // key: five, numbered from 1 in that order.
  for (int i = 1; i <= 5; ++i) {
    std::string file = d + "res." + std::to_string(i) + ".bin";
    EXPECT_NE(rc.find("\"" + file + "\""), std::string::npos) << file;
  }
  EXPECT_EQ(ReadAll(d + "res.5.bin"), "key");
  // The count, one block, and one entry: 4 bytes of head, "one", CR LF and a zero byte make 10,
  // padded to 12.
  EXPECT_EQ(ReadAll(d + "res.1.bin").size(), 4u + 12u + 12u);
  EXPECT_NE(ReadAll(d + "res.d").find(d + "i.icon"), std::string::npos);

  // 2 stands for a wrong call, here a missing output name; 1 for a failure in the work itself,
  // here a dialog file that does not exist.
  EXPECT_EQ(RunKmcRc("rc " + d + "Manifest.txt"), 2);
  EXPECT_EQ(RunKmcRc("rc " + d + "Bad.txt " + d + "never.rc"), 1);
  EXPECT_FALSE(Exists(d + "never.rc"));
}

}  // namespace
