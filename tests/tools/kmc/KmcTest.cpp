// The resource compiler: the message source and the manifest read line by line, the table
// layout byte for byte and read back by the platform's reader, the generated source, the
// dependency file, the atomic writes, and the command's exit codes.
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatMessage.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolRun.h"
#include "tools/kmc/Kmc.h"

namespace {

// Asks only whether the file can be opened, so an empty file counts as existing.
bool Exists(const std::string &path) {
  std::ifstream in(path);
  return in.good();
}



TEST(KmcMessagesParse, ReadsIdsAndTextsInAnyOrder) {
  const std::string source =
      "; a comment\r\n"
      "\n"
      "   ; an indented comment\n"
      "0x85100065  KILN_ERROR_BAD_ARGUMENT  \r\n"
      "\t0x85100000\tASSERTION!\n"
      "7 a text with  inner  blanks and 100% ; no comment here\n"
      "0xFFFFFFFF last";
  std::vector<KMCMESSAGE> messages;
  std::string error;
  ASSERT_TRUE(KmcMessagesParse(source, "m.txt", &messages, &error)) << error;
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].id, 7u);
  // A semicolon opens a comment only at the start of a line, and blanks inside a text are kept.
  // Blanks at its end go, and CR LF is added to each text whatever ended the source line, even
  // when the file stops without a line end.
  EXPECT_EQ(messages[0].text, "a text with  inner  blanks and 100% ; no comment here\r\n");
  EXPECT_EQ(messages[0].line, 6);
  EXPECT_EQ(messages[1].id, 0x85100000u);
  EXPECT_EQ(messages[1].text, "ASSERTION!\r\n");
  EXPECT_EQ(messages[2].id, 0x85100065u);
  EXPECT_EQ(messages[2].text, "KILN_ERROR_BAD_ARGUMENT\r\n");
  EXPECT_EQ(messages[3].id, 0xFFFFFFFFu);
  EXPECT_EQ(messages[3].text, "last\r\n");
}

// The source is a std::string because some cases are put together at run time, such as the text of
// 65526 characters.
struct BADSOURCE {
  const char *what;
  std::string source;
  const char *expected;  // a piece of the error line
};

TEST(KmcMessagesParse, RejectsBadLinesNamingThem) {
  // The expected pieces hold the line number where it matters: comment lines are counted, and a
  // duplicate is reported at the later line with the earlier one named.
  const BADSOURCE cases[] = {
      {"hex without digits", "0x text\n", "m.txt:1: '0x' is not a message id"},
      {"bad hex digit", "; c\n0x8510006G text\n", "m.txt:2: '0x8510006G'"},
      {"letters after decimal digits", "12a text\n", "'12a' is not a message id"},
      {"above 32 bits", "0x100000000 text\n", "'0x100000000'"},
      {"a sign", "-1 text\n", "'-1'"},
      {"no text", "1\n", "m.txt:1: message 0x00000001 has no text"},
      {"only blanks after the id", "1   \t \n", "has no text"},
      {"a control character", std::string("1 a\x01z\n"), "holds a control character"},
      {"a delete character", std::string("1 a\x7Fz\n"), "holds a control character"},
      {"a duplicate", "1 a\n2 b\n1 c\n", "m.txt:3: message 0x00000001 was given already on line 1"},
      {"a text too long for its entry", "1 " + std::string(65526, 'x') + "\n", "is too long"},
  };
  for (const BADSOURCE &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<KMCMESSAGE> messages;
    std::string error;
    EXPECT_FALSE(KmcMessagesParse(c.source, "m.txt", &messages, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  // The longest text whose entry length still fits in 16 bits.
  std::vector<KMCMESSAGE> messages;
  std::string error;
  // 4 bytes of head, 65525 characters, CR LF and the zero byte make 65532, already a multiple of
  // 4. One character more gives 65533, which is padded to 65536 and no longer fits, the case
  // refused above.
  EXPECT_TRUE(KmcMessagesParse("1 " + std::string(65525, 'x'), "m.txt", &messages, &error))
      << error;
}

// The example of docs/message-table.md, byte for byte.
TEST(KmcMessagesBuild, LaysOutBlocksAndPaddedEntries) {
  std::vector<KMCMESSAGE> messages;
  std::string error;
  ASSERT_TRUE(KmcMessagesParse("0x85100000  ASSERTION!\n"
                               "0x85100065  KILN_ERROR_BAD_ARGUMENT\n"
                               "0x85100066  KILN_ERROR_GAME_ALREADY_STARTED\n",
                               "m.txt", &messages, &error));
  KMCBYTES table;
  ASSERT_TRUE(KmcMessagesBuild(messages, &table, &error)) << error;
  // Each block gives its lowest id, its highest id and the offset of its first entry from the
  // start of the table. 0x85100065 and 0x85100066 follow each other and share a block; 0x85100000
  // stands alone. The entries start at 4 + 2 * 12 = 0x1C.
  const unsigned char header[] = {
      0x02, 0x00, 0x00, 0x00,                                                  // two blocks
      0x00, 0x00, 0x10, 0x85, 0x00, 0x00, 0x10, 0x85, 0x1C, 0x00, 0x00, 0x00,  // block 1
      0x65, 0x00, 0x10, 0x85, 0x66, 0x00, 0x10, 0x85, 0x30, 0x00, 0x00, 0x00,  // block 2
  };
  // 28 bytes of header and entries of 20, 32 and 40 bytes: 120, or 0x78. The check is fatal
  // because the ones below read at fixed offsets.
  ASSERT_EQ(table.size(), 0x78u);
  EXPECT_EQ(KMCBYTES(table.begin(), table.begin() + sizeof header),
            KMCBYTES(header, header + sizeof header));
  // The length 0x14 counts the whole entry: 4 bytes of head, 12 of text with CR LF and a zero byte
  // make 17, padded to 20. The zero in the second half of the head marks a text of single-byte
  // characters.
  const unsigned char firstEntry[] = {0x14, 0x00, 0x00, 0x00, 'A', 'S', 'S', 'E', 'R', 'T',
                                      'I',  'O',  'N',  '!',  '\r', '\n', 0, 0, 0, 0};
  EXPECT_EQ(KMCBYTES(table.begin() + 0x1C, table.begin() + 0x30),
            KMCBYTES(firstEntry, firstEntry + sizeof firstEntry));
  // The two entries of block 2 lie one behind the other without offsets of their own, so the
  // second is found only by adding the first one's length: 0x30 + 0x20 = 0x50.
  EXPECT_EQ(table[0x30], 0x20);
  EXPECT_EQ(table[0x50], 0x28);
}

TEST(KmcMessagesBuild, AnEmptySourceIsATableOfNoBlocks) {
  KMCBYTES table;
  std::string error;
  ASSERT_TRUE(KmcMessagesBuild({}, &table, &error));
  // Just the 32-bit block count, which is 0. A source without messages is not an error.
  EXPECT_EQ(table, KMCBYTES(4, 0));
}

TEST(KmcMessagesBuild, RefusesUnsortedInput) {
  // Built by hand, since KmcMessagesParse returns its messages sorted. Blocks are runs of
  // consecutive ids, so the builder relies on that order and refuses input without it.
  std::vector<KMCMESSAGE> messages = {{2, "b\r\n", 1}, {1, "a\r\n", 2}};
  KMCBYTES table;
  std::string error;
  EXPECT_FALSE(KmcMessagesBuild(messages, &table, &error));
  EXPECT_NE(error.find("not sorted"), std::string::npos) << error;
}

// What the compiler writes, the platform's reader must find: ids at block edges, ids at the
// ends of the 32-bit range, texts of every padding remainder.
TEST(KmcMessagesBuild, ThePlatformReaderFindsEveryMessage) {
  // The texts "o", "tw", "thr" and "four" give entries of 8, 9, 10 and 11 bytes before padding, so
  // 0, 3, 2 and 1 bytes are added. 0x7FFFFFFF and 0x80000000 would fall apart if ids were compared
  // as signed numbers, and 0xFFFFFFFF has no next id to compare with.
  const std::string source =
      "0 zero\n1 o\n2 tw\n3 thr\n4 four\n9 nine\n0x7FFFFFFF mid\n0x80000000 next\n"
      "0xFFFFFFFE almost\n0xFFFFFFFF last\n";
  std::vector<KMCMESSAGE> messages;
  KMCBYTES table;
  std::string error;
  ASSERT_TRUE(KmcMessagesParse(source, "m.txt", &messages, &error)) << error;
  ASSERT_TRUE(KmcMessagesBuild(messages, &table, &error)) << error;
  EXPECT_EQ(table[0], 4);  // 0-4, 9, 0x7FFFFFFF-0x80000000, 0xFFFFFFFE-0xFFFFFFFF
  for (const KMCMESSAGE &message : messages) {
    SCOPED_TRACE(message.id);
    const char *text = nullptr;
    uint32_t length = 0;
    // Fatal, so that the text pointer is not used when nothing was found.
    ASSERT_EQ(PlatMessageTableFind(table.data(), static_cast<uint32_t>(table.size()), message.id,
                                   &text, &length),
              1);
    // The length takes in the CR LF but neither the zero byte nor the padding, or the strings
    // would differ.
    EXPECT_EQ(std::string(text, length), message.text);
  }
  const char *text = nullptr;
  uint32_t length = 0;
  // Id 5 lies in the gap between the blocks 0-4 and 9-9, so it must be reported as not found and
  // not taken from a neighbour.
  EXPECT_EQ(PlatMessageTableFind(table.data(), static_cast<uint32_t>(table.size()), 5, &text,
                                 &length),
            0);
}

TEST(KmcManifestParse, ReadsEveryColumnForm) {
  // Type words are matched without regard to case, so DIALOG is 5, while quotes turn the same word
  // into a plain name. Ids may be written as #113, 113 or 0x10. Without a fifth column the form is
  // raw.
  const std::string manifest =
      "; type name language file form\n"
      "messagetable  1           0x0409  Messages.txt  messages\n"
      "#256          LBPTYCIPBO  0x0409  key.bin\n"
      "DIALOG        #113        1033    dialog.bin    raw\n"
      "\"dialog\"      main        0       named.bin\r\n"
      "  Custom      \"My Name\"   0xC07   \"with blank.bin\"\n"
      "0x10          1           0       /abs/version.bin\n"
      "icon          dialog      0       icon.ico\n"
      "dialog        113         0       Error.dlg     dialog\n"
      "icon          1           0       Stager.icon   icon\n";
  std::vector<KMCRESOURCE> resources;
  std::string error;
  ASSERT_TRUE(KmcManifestParse(manifest, "r.txt", "/src/res", &resources, &error)) << error;
  // Nine resources, the comment line giving none. Fatal, because the loop below uses the same
  // index for expected[].
  ASSERT_EQ(resources.size(), 9u);

  // Type and name are each either an id or a text: a named one has id 0, and one with an id has an
  // empty text.
  struct EXPECTED {
    uint16_t typeId;
    const char *typeName;
    uint16_t nameId;
    const char *name;
    uint16_t language;
    const char *path;
    KMCFORM form;
  };
  // A relative file name is joined to the directory given to the parser, and an absolute one such
  // as /abs/version.bin is kept.
  const EXPECTED expected[] = {
      {11, "", 1, "", 0x0409, "/src/res/Messages.txt", KMC_FORM_MESSAGES},
      {256, "", 0, "LBPTYCIPBO", 0x0409, "/src/res/key.bin", KMC_FORM_RAW},
      {5, "", 113, "", 1033, "/src/res/dialog.bin", KMC_FORM_RAW},
      {0, "dialog", 0, "main", 0, "/src/res/named.bin", KMC_FORM_RAW},
      {0, "Custom", 0, "My Name", 0x0C07, "/src/res/with blank.bin", KMC_FORM_RAW},
      {16, "", 1, "", 0, "/abs/version.bin", KMC_FORM_RAW},
      {3, "", 0, "dialog", 0, "/src/res/icon.ico", KMC_FORM_RAW},  // words name types only
      {5, "", 113, "", 0, "/src/res/Error.dlg", KMC_FORM_DIALOG},
      {3, "", 1, "", 0, "/src/res/Stager.icon", KMC_FORM_ICON},
  };
  for (size_t i = 0; i < resources.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(resources[i].type.id, expected[i].typeId);
    EXPECT_EQ(resources[i].type.name, expected[i].typeName);
    EXPECT_EQ(resources[i].name.id, expected[i].nameId);
    EXPECT_EQ(resources[i].name.name, expected[i].name);
    EXPECT_EQ(resources[i].language, expected[i].language);
    EXPECT_EQ(resources[i].path, expected[i].path);
    EXPECT_EQ(resources[i].form, expected[i].form);
  }
  EXPECT_EQ(resources[1].line, 3);
}

struct BADMANIFEST {
  const char *what;
  const char *manifest;
  const char *expected;
};

TEST(KmcManifestParse, RejectsBadLinesNamingThem) {
  // Id 0 is refused because it marks a key that has a name. After '#' only decimal digits are
  // taken, so #0x10 fails where 0x10 alone is an id. The last two cases show what counts as the
  // same resource: names are compared without regard to case (Key and KEY), and a type word equals
  // its id (dialog and 5).
  const BADMANIFEST cases[] = {
      {"three columns", "icon 1 0\n", "r.txt:1: expected: type name language file"},
      {"six columns", "icon 1 0 a.ico raw extra\n", "found 6 columns"},
      {"id 0", "; c\n#0 1 0 a.bin\n", "r.txt:2: type id '#0' is not a number from 1 to 65535"},
      {"id above 16 bits", "#65536 1 0 a.bin\n", "'#65536'"},
      {"hex id above 16 bits", "0x10000 1 0 a.bin\n", "'0x10000'"},
      {"# id with a letter", "icon #12a 0 a.bin\n", "resource id '#12a'"},
      {"# id with hex", "icon #0x10 0 a.bin\n", "resource id '#0x10'"},
      {"# alone", "# 1 0 a.bin\n", "type id '#'"},
      {"decimal id with a letter", "icon 12a 0 a.bin\n", "resource id '12a'"},
      {"a quoted # name", "icon \"#1\" 0 a.bin\n", "may not begin with '#'"},
      {"an empty name", "icon \"\" 0 a.bin\n", "resource name is empty"},
      {"language above 16 bits", "icon 1 0x10000 a.bin\n", "language '0x10000'"},
      {"language in quotes", "icon 1 \"0\" a.bin\n", "language '0'"},
      {"language as a word", "icon 1 english a.bin\n", "language 'english'"},
      {"an empty file name", "icon 1 0 \"\"\n", "the file name is empty"},
      {"an unknown form", "icon 1 0 a.bin text\n", "unknown form 'text'"},
      {"a quote left open", "icon \"one 0 a.bin\n", "a quote is not closed"},
      {"a quote inside a column", "icon \"one\"two 0 a.bin\n", "closing quote must end"},
      {"the same resource twice", "#256 Key 0 a.bin\n#256 KEY 0 b.bin\n",
       "r.txt:2: this type, name and language were given already on line 1"},
      {"the same resource by word and id", "dialog 113 0 a.bin\n#5 113 0 b.bin\n",
       "given already on line 1"},
  };
  for (const BADMANIFEST &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<KMCRESOURCE> resources;
    std::string error;
    EXPECT_FALSE(KmcManifestParse(c.manifest, "r.txt", "/src", &resources, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  // The same name in another language is another resource.
  std::vector<KMCRESOURCE> resources;
  std::string error;
  EXPECT_TRUE(KmcManifestParse("#256 Key 0 a.bin\n#256 Key 0x409 b.bin\n", "r.txt", "/src",
                               &resources, &error))
      << error;
}

// The result is what the manifest's relative file names are joined to. A bare file name therefore
// gives "." and not an empty string, and a file in the root keeps the slash.
TEST(KmcDirectoryOf, SplitsOffTheLastComponent) {
  EXPECT_EQ(KmcDirectoryOf("/src/res/Manifest.txt"), "/src/res");
  EXPECT_EQ(KmcDirectoryOf("res/Manifest.txt"), "res");
  EXPECT_EQ(KmcDirectoryOf("Manifest.txt"), ".");
  EXPECT_EQ(KmcDirectoryOf("/Manifest.txt"), "/");
}

TEST(KmcResourcesLoad, ReadsFilesAndCompilesMessageSources) {
  TempDir dir;
  // The length is given because the text holds a zero byte, at which a plain literal would end.
  WriteAll(dir.Native("raw.bin"), std::string("a\0b", 3));
  WriteAll(dir.Native("m.txt"), "1 one\n");
  WriteAll(dir.Native("bad.txt"), "1 one\n1 again\n");
  WriteAll(dir.Native("empty.bin"), "");
  std::vector<KMCRESOURCE> resources;
  std::string error;
  // Parsing does not open the listed files. A missing or faulty one shows up only in
  // KmcResourcesLoad, so the parses below succeed as well.
  ASSERT_TRUE(KmcManifestParse("rcdata 1 0 raw.bin\nmessagetable 1 0x409 m.txt messages\n"
                               "rcdata 2 0 empty.bin\n",
                               "r.txt", dir.Path(), &resources, &error));
  ASSERT_TRUE(KmcResourcesLoad(&resources, &error)) << error;
  EXPECT_EQ(resources[0].bytes, KMCBYTES({'a', 0, 'b'}));
  // The messages form is compiled on loading: 4 bytes of count, 12 of block and a 12-byte entry
  // for "one", in place of the 6 bytes of source.
  EXPECT_EQ(resources[1].bytes.size(), 4u + 12u + 12u);
  // An empty raw file is a valid resource with no bytes.
  EXPECT_TRUE(resources[2].bytes.empty());

  ASSERT_TRUE(KmcManifestParse("messagetable 1 0 bad.txt messages\n", "r.txt", dir.Path(),
                               &resources, &error));
  EXPECT_FALSE(KmcResourcesLoad(&resources, &error));
  EXPECT_NE(error.find(dir.Native("bad.txt") + ":2: message 0x00000001 was given already"),
            std::string::npos)
      << error;

  ASSERT_TRUE(KmcManifestParse("rcdata 1 0 missing.bin\n", "r.txt", dir.Path(), &resources,
                               &error));
  EXPECT_FALSE(KmcResourcesLoad(&resources, &error));
  EXPECT_NE(error.find("cannot open " + dir.Native("missing.bin")), std::string::npos) << error;
}

TEST(KmcEmitSource, WritesOneEntryPerResource) {
  // Three resources cover the forms an entry can take: both ids, a name in place of the name id,
  // and a name in place of the type id. The last two have no bytes.
  std::vector<KMCRESOURCE> resources(3);
  resources[0].type = {5, ""};
  resources[0].name = {113, ""};
  resources[0].language = 0x0409;
  resources[0].bytes = {0x00, 0xFF, 0x10};
  resources[0].line = 4;
  resources[1].type = {256, ""};
  resources[1].name = {0, "a\"b\\c?d\x01"};
  resources[1].language = 0;
  resources[1].line = 5;
  resources[2].type = {0, "CUSTOM"};
  resources[2].name = {1, ""};
  resources[2].language = 0x0C07;
  resources[2].line = 6;
  std::string source = KmcEmitSource(resources, "Manifest.txt");
  EXPECT_NE(source.find("from Manifest.txt"), std::string::npos);
  EXPECT_NE(source.find("kData0[] = {\n    0x00, 0xFF, 0x10,\n};"), std::string::npos) << source;
  // C++ has no arrays without elements, so empty data gets a single 0, while the entry below still
  // gives its size as 0u.
  EXPECT_NE(source.find("kData1[] = {0\n};"), std::string::npos) << source;
  // Ids are written as four hex digits (113 is 0x0071), and a null pointer stands where there is
  // no name.
  EXPECT_NE(source.find("{0x0005, 0x0071, 0x0409, nullptr, nullptr, kData0, 3u},"),
            std::string::npos)
      << source;
  // Special characters become octal escapes of three digits. An octal escape ends after three
  // digits, whereas a hex escape would run on into a following character that is a hex digit. The
  // question mark is escaped too, since two of them can begin a trigraph.
  EXPECT_NE(source.find("{0x0100, 0, 0x0000, nullptr, \"a\\042b\\134c\\077d\\001\", kData1, 0u},"),
            std::string::npos)
      << source;
  EXPECT_NE(source.find("{0, 0x0001, 0x0C07, \"CUSTOM\", nullptr, kData2, 0u},"),
            std::string::npos)
      << source;
  EXPECT_NE(source.find("kTable = {kEntries, 3u};"), std::string::npos);
  EXPECT_NE(source.find("const PLATRESOURCETABLE *PlatResourceBuiltIn(void)"), std::string::npos);

  std::string none = KmcEmitSource({}, "Manifest.txt");
  // Without resources there is no entry array at all, since it would have no elements, and the
  // table holds a null pointer and the count 0.
  EXPECT_NE(none.find("kTable = {nullptr, 0};"), std::string::npos) << none;
  EXPECT_EQ(none.find("kEntries"), std::string::npos);
}

TEST(KmcEmitDepfile, EscapesWhatMakeWouldMisread) {
  EXPECT_EQ(KmcEmitDepfile("/b/out.cpp", {"/s/Manifest.txt", "/s/a b#1$x.bin"}),
            "/b/out.cpp: \\\n  /s/Manifest.txt \\\n  /s/a\\ b\\#1$$x.bin\n");
}

TEST(KmcFileWriteAtomic, ReplacesWholeOrLeavesNothing) {
  TempDir dir;
  std::string path = dir.Native("out.cpp");
  std::string error;
  ASSERT_TRUE(KmcFileWriteAtomic(path, "first", &error)) << error;
  // The second write finds the file already there, so this shows that an existing target is
  // replaced and no part of the old text remains.
  ASSERT_TRUE(KmcFileWriteAtomic(path, "second, longer", &error)) << error;
  EXPECT_EQ(ReadAll(path), "second, longer");
  EXPECT_FALSE(Exists(path + ".tmp"));

  // A target that cannot be replaced: the temporary goes, the directory stays as it was.
  std::string blocked = dir.Native("blocked");
  std::filesystem::create_directory(blocked);
  // The file inside keeps the directory from being replaced, and reading it back afterwards shows
  // that nothing in there was touched.
  WriteAll(blocked + "/inside", "x");
  EXPECT_FALSE(KmcFileWriteAtomic(blocked, "data", &error));
  EXPECT_NE(error.find("cannot replace " + blocked), std::string::npos) << error;
  EXPECT_FALSE(Exists(blocked + ".tmp"));
  EXPECT_EQ(ReadAll(blocked + "/inside"), "x");

  // Here the temporary file itself cannot be made, as its directory does not exist, so the error
  // is "cannot create" and not "cannot replace".
  EXPECT_FALSE(KmcFileWriteAtomic(dir.Native("no/such/dir/out.cpp"), "data", &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

// Output is thrown away and only the exit code counts. system() returns a wait status, which has
// to be decoded first; -1 stands for a command that did not end normally.
int RunKmc(const std::string &arguments) {
  std::string command = std::string(KMC_PATH) + " " + arguments + " >/dev/null 2>&1";
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct RUNCASE {
  const char *what;
  const char *arguments;
  int status;
};

TEST(KmcCommand, ExitCodes) {
  TempDir dir;
  WriteAll(dir.Native("Manifest.txt"), "messagetable 1 0x0409 Messages.txt messages\n");
  WriteAll(dir.Native("Messages.txt"), "1 one\n");
  WriteAll(dir.Native("Bad.txt"), "messagetable 1 0x0409 Missing.txt messages\n");
  const std::string d = dir.Path() + "/";
  // The codes are 0 for success and for help, 2 for a wrong call and 1 for work that failed. Help
  // wins even after a complete command, so x is not read. The names a and b stand for no real
  // files: the call is refused for its form.
  const RUNCASE cases[] = {
      {"help", "--help", 0},
      {"help after a command", "resources x y --help", 0},
      {"nothing", "", 2},
      {"unknown command", "compile a b", 2},
      {"too few arguments", "resources only-one", 2},
      {"depfile without a name", "resources a b --depfile", 2},
      {"unknown option", "resources a b --fast", 2},
      {"messages with one argument", "messages a", 2},
  };
  for (const RUNCASE &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunKmc(c.arguments), c.status);
  }

  // The command word is left out, so the path is taken for an unknown command and the manifest
  // does not matter. The next call has the word and fails on the missing message file, hence 1.
  EXPECT_EQ(RunKmc(d + "Bad.txt " + d + "never.cpp"), 2);
  EXPECT_EQ(RunKmc("resources " + d + "Bad.txt " + d + "never.cpp --depfile " + d + "never.d"), 1);
  // Neither the output nor its temporary file may be left after a failure, or a later build could
  // take it for a finished one.
  EXPECT_FALSE(Exists(d + "never.cpp"));
  EXPECT_FALSE(Exists(d + "never.cpp.tmp"));

  ASSERT_EQ(RunKmc("resources " + d + "Manifest.txt " + d + "out.cpp --depfile " + d + "out.d"), 0);
  EXPECT_NE(ReadAll(d + "out.cpp").find("PlatResourceBuiltIn"), std::string::npos);
  // The dependency file lists the files named in the manifest too, so that a change in
  // Messages.txt alone makes the output be built again.
  EXPECT_NE(ReadAll(d + "out.d").find(d + "Messages.txt"), std::string::npos);

  ASSERT_EQ(RunKmc("messages " + d + "Messages.txt " + d + "table.bin"), 0);
  // The same 28 bytes as for the message resource above: the messages command writes the bare
  // table without a manifest or generated source.
  EXPECT_EQ(ReadAll(d + "table.bin").size(), 4u + 12u + 12u);
  EXPECT_EQ(RunKmc("messages " + d + "Missing.txt " + d + "other.bin"), 1);
  EXPECT_FALSE(Exists(d + "other.bin"));
}

}  // namespace
