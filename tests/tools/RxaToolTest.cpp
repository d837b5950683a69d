// The rxa tool end to end: run as a program with its arguments, in a directory of the test's own,
// with the files it writes, its output, its error lines and its exit status checked.
// Damaged archives come from the writer library it is built on.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kiln/archive/KArchiveFormat.h"
#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolRun.h"
#include "tests/tools/JsonReader.h"
#include "tests/tools/RxaTestSupport.h"
#include "tools/rxa/RxaWriter.h"

namespace {

namespace fs = std::filesystem;

// Adds to RxaFixture a way to put archives into the work directory without rxa build, so that a
// test can change the layout between its building and its writing, or store names the command line
// would object to. rxa then reads them like those it built itself.
class RxaToolTest : public RxaFixture {
 protected:
  // Writes an archive made by the writer library, edited by damage first, as name.
  void WriteArchive(const std::string &name, const std::vector<RXAINPUT> &inputs,
                    void (*damage)(RXALAYOUT *) = nullptr, const RXAOPTIONS &options = {}) {
    // The layout stays open to change until RxaLayoutSerialise turns it into bytes. The assertions
    // here leave only this helper: after a failure the test is marked failed but the calling test
    // goes on, without the archive it expected.
    RXALAYOUT layout;
    RXAERROR error;
    ASSERT_TRUE(RxaLayoutBuild(inputs, options, &layout, &error)) << error.text;
    // damage is a plain function pointer, so a lambda passed for it can capture nothing and must
    // carry its numbers itself.
    if (damage) damage(&layout);
    RXABYTES bytes;
    ASSERT_TRUE(RxaLayoutSerialise(layout, &bytes, &error)) << error.text;
    WriteAll(At(name), std::string(bytes.begin(), bytes.end()));
  }
};

// Copies data by its length, so zero bytes in it are kept. The other fields of RXAINPUT stay at
// their defaults.
RXAINPUT Input(const std::string &name, const std::string &data) {
  RXAINPUT input;
  input.name = name;
  input.data.assign(data.begin(), data.end());
  return input;
}

// The lines of text.
std::vector<std::string> Lines(const std::string &text) {
  // The line ends are dropped, and a last line counts with or without one: "a\nb" and "a\nb\n"
  // both give two lines, and an empty text gives none. Empty lines in between are kept, so a count
  // of lines also notices a stray blank one.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(RxaToolTest, EveryBuildOptionRoundTrips) {
  // path is the argument to rxa build, with the stored name behind an '=' where they differ. name
  // differs from the stored one in case only, and expectedPath follows the spelling asked for:
  // "one=Data\\One.bin" asked for as "data\\one.bin" comes out at data/one.bin.
  struct File {
    std::string path;
    std::string name;  // as asked for on extraction
    std::string expectedPath;
    std::string contents;
  };
  // The sizes run from nothing over single bytes to 70001, so that with the sector shifts below a
  // file is empty, fits one sector or takes many. Adding a file here needs a larger --hash-entries
  // than 8 below, since seven files and the signature already fill that table.
  const std::vector<File> files = {
      {"empty", "EMPTY", "EMPTY", ""},
      {"one=Data\\One.bin", "data\\one.bin", "data/one.bin", "1"},
      {"sub/deep/four.k", "SUB\\DEEP\\FOUR.K", "SUB/DEEP/FOUR.K", Pattern(4096, 2)},
      {"big", "big", "big", Pattern(70001, 3)},
      {"two", "Two", "Two", "2"},
      {"three=Maps\\Three.map", "maps\\three.map", "maps/three.map", "33"},
      {"five", "five", "five", Pattern(5, 4)},
  };
  WriteAll(At("prefix"), Pattern(777, 9));
  // Options with a value are given both as two arguments and joined by '=', so both spellings are
  // parsed. The shifts 0 and 15 are the ends of the range: UsageErrorsExitTwoAndWriteNothing
  // expects -1 and 16 to be refused.
  const std::vector<std::string> optionSets[] = {
      {},
      {"--sector-shift", "0"},
      {"--sector-shift=15"},
      {"--hash-entries", "8"},  // as many entries as files and the signature: a full table
      {"--hash-entries", "1024"},
      {"--encrypt"},
      {"--encrypt", "--fix-key", "--sector-shift", "1"},
      {"--prefix", "prefix"},
      {"--compress", "implode"},
      {"--compress", "multi:huffman+implode", "--encrypt", "--fix-key"},
      {"--compress=implode", "--sector-shift", "0", "--encrypt", "--prefix=prefix"},
      {"--compress", "multi:implode", "--implode-dict", "1024", "--implode-literals", "coded"},
      {"--compress", "multi:huffman", "--huffman-table", "2", "--sector-shift", "0"},
      {"--compress", "implode", "--implode-dict=2048", "--implode-literals=plain"},
  };
  fs::create_directories(At("sub/deep"));
  // Only the part before '=' is a file on disk. Without an '=' find gives npos, and substr then
  // takes the whole path.
  for (const File &f : files) WriteAll(At(f.path.substr(0, f.path.find('='))), f.contents);
  int n = 0;
  for (const auto &options : optionSets) {
    std::string shown;
    for (const std::string &o : options) shown += o + " ";
    SCOPED_TRACE(shown);
    const std::string archive = "a" + std::to_string(n) + ".rxa";
    // The number is raised here, after the archive's name has used it, so both names of one round
    // share it. A directory of its own for each round keeps files of an earlier round from passing
    // for those of a later one.
    const std::string out = "out" + std::to_string(n++);
    std::vector<std::string> build = {"build", "-o", archive};
    build.insert(build.end(), options.begin(), options.end());
    for (const File &f : files) build.push_back(f.path);
    Result r = Rxa(build);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    std::vector<std::string> extract = {"extract", archive, "-C", out};
    for (const File &f : files) extract.push_back(f.name);
    r = Rxa(extract);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    for (const File &f : files) {
      EXPECT_EQ(ReadAll(At(out + "/" + f.expectedPath)), f.contents) << f.name;
      // The same contents are read a second way, through standard output. RxaBytes is needed
      // because the patterns are arbitrary bytes that must not be changed as text.
      Result cat = RxaBytes({"cat", archive, f.name});
      EXPECT_EQ(cat.exit, 0) << cat.err;
      EXPECT_EQ(cat.out, f.contents) << f.name;
    }
  }
}

TEST_F(RxaToolTest, InfoShowsTheHeaderWhereverItIs) {
  WriteAll(At("f"), Pattern(5000, 1));
  WriteAll(At("prefix"), Pattern(1000, 2));
  // The prefix has 1000 bytes, so the header goes to the next multiple of 512, which is 1024. The
  // offsets printed for the tables count from the header, not from the start of the file.
  ASSERT_EQ(Rxa({"build", "-o", "p.rxa", "--prefix", "prefix", "--sector-shift", "1",
                 "--hash-entries", "64", "f", "f=copy"})
                .exit,
            0);
  // The numbers expected below follow from the sizes: 32 + 5000 + 5000 + 72 = 10104 is where the
  // hash table starts, 64 entries of 16 bytes bring the block table to 11128, and 3 entries of 16
  // bytes end the archive at 11176. Sector shift 1 gives 512 << 1 = 1024 bytes.
  Result r = Rxa({"info", "p.rxa"});
  EXPECT_EQ(r.exit, 0) << r.err;
  // Two files of 5000 bytes and the 72 bytes of the reserved signature file behind the 32-byte
  // header, then 64 hash entries and 3 block entries.
  EXPECT_EQ(r.out,
            "header offset     1024\n"
            "magic             0x1A415852\n"
            "header size       32\n"
            "archive size      11176\n"
            "format version    0\n"
            "sector shift      1\n"
            "sector size       1024\n"
            "hash table        offset 10104, 64 entries\n"
            "block table       offset 11128, 3 entries\n"
            "hash slots        3 used, 0 deleted, 61 empty\n"
            "files             3\n"
            "trailing bytes    0\n"
            "signature file    reserved for signing, not signed yet\n");
  // The archive's path is taken as the library takes it: any case, either separator.
  fs::create_directories(At("sub"));
  fs::rename(At("p.rxa"), At("sub/p.rxa"));
  Result other = Rxa({"info", "SUB\\P.rxa"});
  EXPECT_EQ(other.exit, 0) << other.err;
  EXPECT_EQ(other.out, r.out);
}

TEST_F(RxaToolTest, InfoAndListShowDamageTheReaderPassesOver) {
  WriteArchive(
      "d.rxa", {Input("kept", "k"), Input("gone", "g"), Input("dir\\variant", "v")},
      [](RXALAYOUT *l) {
        // Each edit makes a different kind of damage. "gone" loses its slot but keeps its block,
        // "lost" gets a slot that points to block 7 where there are only blocks 0 to 2, and block
        // 0, that of "kept", no longer counts as existing. Slots in use are then kept, variant and
        // lost; blocks that exist are 1 and 2, which is why info reports three used slots but two
        // files.
        l->hash[(size_t)RxaHashFind(*l, "gone")].blockIndex = KFILE_HASH_DELETED;
        l->hash[(size_t)RxaHashFind(*l, "dir\\variant")].variantCode = 0x409;
        RxaHashInsert(l, "lost", 7);
        l->blocks[0].flags &= ~KFILE_FLAG_EXISTS;
        l->trailing.assign(24, 0);
      });
  Result info = Rxa({"info", "d.rxa"});
  EXPECT_EQ(info.exit, 0) << info.err;
  EXPECT_NE(info.out.find("hash slots        3 used, 1 deleted, 12 empty\n"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("files             2\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("trailing bytes    24\n"), std::string::npos) << info.out;

  // The names file mixes line ends, has an empty line, differs in case from the stored names and
  // ends without a newline. The listing shows a name as this file spells it, so the checks below
  // look for "KEPT" and not "kept".
  WriteAll(At("names"), "KEPT\r\ngone\n\ndir\\Variant\nlost\nnot in it");
  Result list = Rxa({"list", "d.rxa", "--names", "names"});
  EXPECT_EQ(list.exit, 0) << list.err;
  const std::vector<std::string> lines = Lines(list.out);
  ASSERT_EQ(lines.size(), 5u) << list.out;  // a heading and the four slots in use
  // Finds the line that ends in two spaces and the name, since the name is the last column.
  // Without a match it returns an empty string, in which the searches below find nothing, so a
  // missing line fails the test.
  auto lineOf = [&lines](const std::string &name) {
    for (const std::string &line : lines) {
      const std::string end = "  " + name;
      if (line.size() > end.size() && line.substr(line.size() - end.size()) == end) {
        return line;
      }
    }
    return std::string();
  };
  EXPECT_NE(lineOf("KEPT").find("  00000000  -  "), std::string::npos) << list.out;
  EXPECT_NE(lineOf("gone").find("deleted"), std::string::npos) << list.out;
  EXPECT_NE(lineOf("dir\\Variant").find("0409/00"), std::string::npos) << list.out;
  EXPECT_NE(lineOf("dir\\Variant").find("exists"), std::string::npos) << list.out;
  EXPECT_NE(lineOf("lost").find("no-block"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("not in it"), std::string::npos);
  // What the stager would see: only the intact, neutral file of the three.
  EXPECT_EQ(Rxa({"cat", "d.rxa", "kept"}).exit, 1);
  // A deleted slot leads to no block, so this read fails although the block of "gone" is intact
  // and counted by info. The next one fails because the name is now there only under variant
  // 0x409.
  EXPECT_EQ(Rxa({"cat", "d.rxa", "gone"}).exit, 1);
  EXPECT_EQ(Rxa({"cat", "d.rxa", "dir\\variant"}).exit, 1);

  // Without a names file the same heading and four slots are listed, but "kept" appears nowhere:
  // the name shown earlier came from the names file, not from the archive.
  Result bare = Rxa({"list", "d.rxa"});
  EXPECT_EQ(bare.exit, 0);
  EXPECT_EQ(Lines(bare.out).size(), 5u);
  EXPECT_EQ(bare.out.find("kept"), std::string::npos);
}

// --json: one document that a strict reader takes, names as UTF-8 strings whatever bytes they
// hold (with the bytes in hex beside a name that is not UTF-8), and the numbers the text shows.
TEST_F(RxaToolTest, InfoAndListSayTheSameAsJson) {
  // Each name tries one thing a JSON string must handle: a tab, quotes, a backslash, a two-byte
  // UTF-8 character, a byte that is not UTF-8, and a control character. None may hold a newline,
  // because the names file has one name to a line.
  const std::string names[] = {"plain.txt", "tab\there", "say \"hi\"", "back\\slash",
                               "Data\\Caf\xc3\xa9.txt", "caf\xe9.txt", std::string("c\x01z")};
  std::vector<RXAINPUT> inputs;
  std::string namesFile;
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    // The sizes 1, 101, 201 up to 601 all differ, so the size check below also proves that a slot
    // was matched to the right input.
    inputs.push_back(Input(names[i], Pattern(100 * i + 1, (uint8_t)i)));
    namesFile += names[i] + "\n";
  }
  RXAOPTIONS options;
  options.encrypt = true;
  WriteArchive("j.rxa", inputs, nullptr, options);
  WriteAll(At("names"), namesFile);

  const Result listed = Rxa({"list", "j.rxa", "--names", "names", "--json"});
  ASSERT_EQ(listed.exit, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  JSONVALUE list;
  size_t where = 0;
  ASSERT_TRUE(JsonReader::Read(listed.out, &list, &where)) << where << "\n" << listed.out;
  ASSERT_NE(list.Get("slots"), nullptr);
  EXPECT_EQ(list.Get("archive")->text, "j.rxa");
  const std::vector<JSONVALUE> &slots = list.Get("slots")->items;
  EXPECT_EQ(slots.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    const JSONVALUE *found = nullptr;
    for (const JSONVALUE &slot : slots) {
      // name_hex is there only for a name that is not UTF-8, and Get gives null otherwise. Where
      // present it decides the match, because the name itself has lost the bad byte: for
      // "caf\xe9.txt" the digits 636166e92e747874 give back the original bytes, two digits to a
      // byte.
      const JSONVALUE *hex = slot.Get("name_hex");
      std::string bytes;
      for (size_t k = 0; hex && k + 1 < hex->text.size(); k += 2) {
        bytes += (char)std::stoi(hex->text.substr(k, 2), nullptr, 16);
      }
      if ((hex ? bytes : slot.Get("name")->text) == names[i]) found = &slot;
    }
    ASSERT_NE(found, nullptr) << names[i];
    EXPECT_EQ(found->Get("state")->text, "block");
    EXPECT_EQ(found->Get("size")->number, 100 * i + 1);
    EXPECT_EQ(found->Get("flags")->number, (uint64_t)(KFILE_FLAG_EXISTS | KFILE_FLAG_ENCRYPTED));
    // The flag words are the two set bits, exists first and then encrypted, so the second one is
    // checked by its place.
    ASSERT_EQ(found->Get("flag_words")->items.size(), 2u);
    EXPECT_EQ(found->Get("flag_words")->items[1].text, "encrypted");
    // A name that is not UTF-8 is a string all the same, its bad byte as U+FFFD.
    if (names[i] == "caf\xe9.txt") {
      EXPECT_EQ(found->Get("name")->text, "caf\xef\xbf\xbd.txt");
    }
  }

  const Result info = Rxa({"info", "j.rxa", "--json"});
  ASSERT_EQ(info.exit, 0) << info.err;
  JSONVALUE document;
  ASSERT_TRUE(JsonReader::Read(info.out, &document)) << info.out;
  const std::string text = Rxa({"info", "j.rxa"}).out;
  // A reference into document, which must stay unchanged while hash is in use. The numbers are
  // taken from the JSON and looked for in the text form, so the two must agree without the test
  // fixing offsets of its own.
  const JSONVALUE &hash = *document.Get("hash_table");
  EXPECT_NE(text.find("archive size      " + std::to_string(document.Get("archive_size")->number) +
                      "\n"),
            std::string::npos)
      << text << info.out;
  EXPECT_NE(text.find("hash table        offset " + std::to_string(hash.Get("offset")->number) +
                      ", " + std::to_string(hash.Get("entries")->number) + " entries\n"),
            std::string::npos)
      << text << info.out;
  // As many files as inputs, and no signature below: the writer library reserves no signature file
  // here, while rxa build adds one, as InfoShowsTheHeaderWhereverItIs counts.
  EXPECT_EQ(document.Get("files")->number, inputs.size());
  EXPECT_EQ(document.Get("hash_slots")->Get("used")->number, inputs.size());
  EXPECT_EQ(document.Get("magic")->number, 0x1A415852u);
  EXPECT_EQ(document.Get("certificate_table")->kind, JSONVALUE::NUL);
  EXPECT_EQ(document.Get("signature")->text, "absent");
}

// -q drops warnings (and progress lines, RxaToolPosixTest.cpp) but never an error; -v names each
// file as it is written or read. Every command takes both.
TEST_F(RxaToolTest, QuietAndVerboseSayLessAndMore) {
  WriteAll(At("a"), "a");
  WriteAll(At("b"), "bb");
  // The rows below build on this archive and on each other, so their order matters: keygen writes
  // vk.pem and vk.pub before sign and verify use them, and the second sign runs with --force on an
  // archive that the first one has signed.
  ASSERT_EQ(Rxa({"build", "-o", "v.rxa", "a", "b=Data\\b"}).exit, 0);
  const std::string refusal =
      "rxa: warning: name \"..\\x\": it leads out of the directory with \"..\"\n";
  struct CASE {
    std::vector<std::string> args;
    int exit;
    std::string err;  // "*" followed by text: the text starts the line
  } cases[] = {
      {{"build", "-o", "w.rxa", "--force", "a=..\\x"}, 0, refusal},
      {{"build", "-q", "-o", "w.rxa", "--force", "a=..\\x"}, 0, ""},
      {{"build", "--quiet", "-o", "w.rxa", "--force", "a=..\\x"}, 0, ""},
      {{"build", "-q", "-o", "w.rxa", "missing"}, 1,
       "*rxa: archive \"w.rxa\": the file \"missing\""},
      {{"build", "-v", "-o", "w.rxa", "a", "b=Data\\b"}, 0,
       "rxa: stored \"a\" from \"a\"\nrxa: stored \"Data\\b\" from \"b\"\n"
       "rxa: reserved \"(signature)\" in \"w.rxa\" for rxa sign\n"},
      {{"extract", "v.rxa", "a", "Data\\b", "-C", "out", "--verbose"}, 0,
       "rxa: extracted \"a\" to \"out/a\"\nrxa: extracted \"Data\\b\" to \"out/Data/b\"\n"},
      {{"extract", "-q", "v.rxa", "none", "-C", "out"}, 1, "*rxa: \"none\" in archive \"v.rxa\": "},
      {{"cat", "-v", "v.rxa", "Data\\b"}, 0, "rxa: read \"Data\\b\" from \"v.rxa\", 2 bytes\n"},
      {{"keygen", "-v", "-o", "vk"}, 0, "rxa: wrote \"vk.pem\" and \"vk.pub\"\n"},
      {{"sign", "-v", "v.rxa", "--key", "vk.pem"}, 0,
       "*rxa: signed \"v.rxa\": the signature file at offset "},
      {{"sign", "-q", "v.rxa", "--key", "vk.pem", "--force"}, 0, ""},
      {{"verify", "-v", "v.rxa", "--key", "vk.pub"}, 0, ""},
      {{"info", "-q", "v.rxa"}, 0, ""},
      {{"list", "-q", "-v", "v.rxa"}, 2, "rxa: -q and -v exclude each other\n*"},
  };
  for (const CASE &c : cases) {
    std::string shown;
    for (const std::string &arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    const Result r = Rxa(c.args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    // A star in front means that the output starts with the text and is exactly one line, for
    // messages whose end depends on the system or on an offset. rfind with position 0 tries only
    // the start, so it returns 0 for a match and npos otherwise.
    if (!c.err.empty() && c.err[0] == '*') {
      EXPECT_EQ(r.err.rfind(c.err.substr(1), 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else if (c.err.size() > 1 && c.err.back() == '*') {
      // A star at the end allows any number of lines after the text, as the usage follows the
      // message about -q and -v.
      EXPECT_EQ(r.err.rfind(c.err.substr(0, c.err.size() - 1), 0), 0u) << r.err;
    } else {
      // Everything else must match whole, so an empty err demands silence.
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_EQ(ReadAll(At("out/Data/b")), "bb");
}

TEST_F(RxaToolTest, ANameDefaultsToItsPathWithBackslashes) {
  fs::create_directories(At("maps/north"));
  WriteAll(At("maps/north/keep.map"), "map");
  // The same file goes in twice under two names, because "./" is kept as part of the name and
  // becomes ".\\".
  ASSERT_EQ(Rxa({"build", "-o", "m.rxa", "maps/north/keep.map", "./maps/north/keep.map"}).exit, 0);
  EXPECT_EQ(Rxa({"cat", "m.rxa", "MAPS\\North\\Keep.map"}).out, "map");
  EXPECT_EQ(Rxa({"cat", "m.rxa", ".\\maps\\north\\keep.map"}).out, "map");
  // A lookup ignores case but not the separator: the stored name has backslashes, so the path with
  // slashes is not found.
  Result slashed = Rxa({"cat", "m.rxa", "maps/north/keep.map"});
  EXPECT_EQ(slashed.exit, 1);
  EXPECT_NE(slashed.err.find(CodeText(ERROR_FILE_NOT_FOUND)), std::string::npos) << slashed.err;
  // The last '=' divides the path from the name.
  WriteAll(At("odd=name"), "odd");
  // Here the file is "odd=name" and the name "stored". Dividing at the first '=' would look for a
  // file "odd".
  ASSERT_EQ(Rxa({"build", "-o", "o.rxa", "odd=name=stored"}).exit, 0);
  EXPECT_EQ(Rxa({"cat", "o.rxa", "stored"}).out, "odd");
}

TEST_F(RxaToolTest, ExtractRefusesNamesThatLeaveTheDirectory) {
  // Names with these paths can be stored; extraction must not follow them.
  const char *refused[] = {"..\\up.txt", "a\\..\\..\\up.txt", "a/../up.txt", "..",
                           "\\root.txt", "/root.txt",       "C:drive.txt", "c:\\drive.txt",
                           "dir\\"};
  // The two names that must pass are close to the refused ones: dots inside a part of a name are
  // not a step upwards, and a part "." is dropped, which gives a/b.txt.
  std::vector<RXAINPUT> inputs = {Input("fine\\x..y.txt", "fine"), Input("a\\.\\b.txt", "dot")};
  for (const char *name : refused) inputs.push_back(Input(name, "bad"));
  WriteArchive("r.rxa", inputs);

  // The output directory lies two levels down, so a name that climbs one level too far would land
  // in deep, where the listing below would show it. The good names come last, so they also prove
  // that a refusal does not end the run.
  std::vector<std::string> args = {"extract", "r.rxa", "-C", "deep/out"};
  for (const char *name : refused) args.push_back(name);
  args.push_back("fine\\x..y.txt");
  args.push_back("a\\.\\b.txt");
  Result r = Rxa(args);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), std::size(refused)) << r.err;
  // Errors come in the order of the arguments, one line to a name, so line i belongs to
  // refused[i]. Even "a/../up.txt" is among them, though it would end inside the directory: a part
  // ".." is refused wherever it leads.
  for (size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_NE(lines[i].find(std::string("\"") + refused[i] + "\""), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("refused"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(CodeText(ERROR_BAD_PATHNAME)), std::string::npos) << lines[i];
  }
  // The others still came out, and nothing else anywhere.
  EXPECT_EQ(ReadAll(At("deep/out/fine/x..y.txt")), "fine");
  EXPECT_EQ(ReadAll(At("deep/out/a/b.txt")), "dot");
  EXPECT_EQ(Tree(At("deep")), (std::vector<std::string>{"out/", "out/a/", "out/a/b.txt",
                                                        "out/fine/", "out/fine/x..y.txt"}));
  EXPECT_FALSE(fs::exists(At("up.txt")));
  EXPECT_FALSE(fs::exists(At("deep/up.txt")));
  EXPECT_FALSE(fs::exists("/root.txt"));
}

TEST_F(RxaToolTest, AFailedRunLeavesNoPartOfItsOutput) {
  WriteAll(At("a"), "a");
  WriteAll(At("old.rxa"), "the archive from before");
  // A missing input, a name twice, an unwritable place: OUT is as it was, no temporary stays.
  struct Case {
    std::vector<std::string> args;
    std::string named;
    uint32_t code;
  } cases[] = {
      {{"build", "-o", "old.rxa", "a", "missing"}, "\"missing\"", ERROR_FILE_NOT_FOUND},
      {{"build", "-o", "old.rxa", "a", "a=A"}, "\"A\"", ERROR_ALREADY_EXISTS},
      {{"build", "-o", "old.rxa", "--prefix", "nowhere", "a"}, "\"nowhere\"",
       ERROR_FILE_NOT_FOUND},
      {{"build", "-o", "no/such/dir.rxa", "a"}, "\"no/such/dir.rxa\"", kMissingDirectoryCode},
  };
  // The second case has "a" and "A", which differ only in case and so count as one name. In the
  // first, a good input comes before the missing one, so the failure happens with a build under
  // way.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    Result r = Rxa(c.args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(CodeText(c.code) + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(At("old.rxa")), "the archive from before");
    // The whole work directory is compared, so a leftover would show under whatever name it has.
    // This is why x.rxa is written only after the loop.
    EXPECT_EQ(Tree(Work()), (std::vector<std::string>{"a", "old.rxa"}));
  }

  // Extraction: a name that is not there, and one whose sector table is damaged, make no
  // file and no directory; a name that is there replaces the old file whole.
  WriteArchive("x.rxa", {Input("keep\\one", "new"), Input("bad\\two", Pattern(9000, 1))},
               [](RXALAYOUT *l) {
                 // The order matters: the flag and withTable are set first, RxaLayoutPlace then
                 // places the file with its table, and only after that are two entries swapped, so
                 // that the swap is what gets written. The archive stays readable, and only this
                 // file fails.
                 l->blocks[1].flags |= KFILE_COMPRESS_MULTI;
                 l->files[1].withTable = true;
                 ASSERT_TRUE(RxaLayoutPlace(l, nullptr));
                 std::swap(l->files[1].sectorTable[1], l->files[1].sectorTable[2]);
               });
  fs::create_directories(At("out/keep"));
  // Longer than the new contents, so that writing over the old file without shortening it would
  // leave a tail behind "new".
  WriteAll(At("out/keep/one"), "old contents that are longer");
  Result r = Rxa({"extract", "x.rxa", "missing\\file", "bad\\two", "keep\\one", "-C", "out"});
  EXPECT_EQ(r.exit, 1);
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_NE(lines[0].find("\"missing\\file\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"x.rxa\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(CodeText(ERROR_FILE_NOT_FOUND)), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"bad\\two\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(CodeText(ERROR_HANDLE_EOF)), std::string::npos) << lines[1];
  EXPECT_EQ(ReadAll(At("out/keep/one")), "new");
  // Neither "missing" nor "bad" is there as a directory, so a name that cannot be read leaves no
  // trace even of its path.
  EXPECT_EQ(Tree(At("out")), (std::vector<std::string>{"keep/", "keep/one"}));
}

TEST_F(RxaToolTest, WhatIsNotAnArchiveFailsWithOneLine) {
  WriteAll(At("text"), "not an archive at all");
  WriteAll(At("empty"), "");
  // Twelve is not a power of two. The archive is still recognised, so the answer is that it is
  // corrupt and not that it is no archive.
  WriteArchive("corrupt.rxa", {Input("x", "x")},
               [](RXALAYOUT *l) { l->header.hashEntryCount = 12; });
  // One byte less than the 24 trailing bytes that InfoAndListShowDamageTheReaderPassesOver expects
  // to be accepted.
  WriteArchive("short.rxa", {Input("x", "x")}, [](RXALAYOUT *l) { l->trailing.assign(23, 0); });
  // The library's codes whose text is a symbol come out in words.
  struct Case {
    std::string archive;
    std::string text;
  } cases[] = {
      {"text", "not an RXA archive"},      {"empty", "not an RXA archive"},
      {"short.rxa", "not an RXA archive"}, {"corrupt.rxa", "the file data is corrupt"},
      {"missing.rxa", CodeText(ERROR_FILE_NOT_FOUND)},
  };
  for (const Case &c : cases) {
    // The first list names its type because the loop takes the element type from it; with bare
    // braces alone it would not compile.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"info", c.archive}, {"list", c.archive},
          {"cat", c.archive, "x"}, {"extract", c.archive, "x"}}) {
      SCOPED_TRACE(args[0] + " " + c.archive);
      Result r = Rxa(args);
      EXPECT_EQ(r.exit, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "rxa: archive \"" + c.archive + "\": " + c.text + "\n");
    }
  }
  EXPECT_FALSE(fs::exists(At("x")));
}

TEST_F(RxaToolTest, CatWritesExactlyTheContents) {
  // The length 5 is given because the first byte is zero, at which a plain C string would end. The
  // line ends and 0x1A are bytes that text mode on Windows treats specially.
  const std::string binary = std::string("\0\r\n\x1A\xFF", 5) + Pattern(100000, 4);
  WriteAll(At("bin"), binary);
  WriteAll(At("nothing"), "");
  // Shift 0 means sectors of 512 bytes, so the 100005 bytes take 195 full sectors and a last one
  // of 165. Both the encryption and the short last sector must come out exactly.
  ASSERT_EQ(Rxa({"build", "-o", "c.rxa", "--encrypt", "--sector-shift", "0", "bin", "nothing"})
                .exit,
            0);
  Result r = RxaBytes({"cat", "c.rxa", "BIN"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, binary);
  // An empty file prints nothing, just like a missing one; only the exit status and the error line
  // tell them apart.
  r = Rxa({"cat", "c.rxa", "nothing"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = Rxa({"cat", "c.rxa", "none"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "rxa: \"none\" in archive \"c.rxa\": " + CodeText(ERROR_FILE_NOT_FOUND) + "\n");
}

TEST_F(RxaToolTest, UsageErrorsExitTwoAndWriteNothing) {
  WriteAll(At("a"), "a");
  WriteAll(At("b"), "b");
  // With a real archive in place, the cases for info, list, extract and cat can fail only because
  // of their arguments, not because the archive is missing.
  ASSERT_EQ(Rxa({"build", "-o", "ok.rxa", "a"}).exit, 0);
  // Several cases sit just past a limit or depend on another argument. One hash entry is a power
  // of two but too few for two files, 33554432 is one too but too many, "--sector-shift a" takes
  // the input as its value, and --fix-key needs --encrypt.
  const std::vector<std::string> cases[] = {
      {},
      {"frob"},
      {"build"},
      {"build", "a"},
      {"build", "-o", "new.rxa"},
      {"build", "-o"},
      {"build", "-o", "new.rxa", "--sector-shift", "16", "a"},
      {"build", "-o", "new.rxa", "--sector-shift", "-1", "a"},
      {"build", "-o", "new.rxa", "--sector-shift", "x", "a"},
      {"build", "-o", "new.rxa", "--sector-shift", "a"},
      {"build", "-o", "new.rxa", "--hash-entries", "3", "a"},
      {"build", "-o", "new.rxa", "--hash-entries", "0", "a"},
      {"build", "-o", "new.rxa", "--hash-entries", "1", "a", "b"},
      {"build", "-o", "new.rxa", "--hash-entries", "33554432", "a"},
      {"build", "-o", "new.rxa", "--compress", "squeeze", "a"},
      {"build", "-o", "new.rxa", "--compress", "multi:huffman+zip", "a"},
      {"build", "-o", "new.rxa", "--compress", "multi:adpcm1+adpcm2", "a"},
      {"build", "-o", "new.rxa", "--compress", "multi:huffman+huffman", "a"},
      {"build", "-o", "new.rxa", "--implode-dict", "512", "a"},
      {"build", "-o", "new.rxa", "--implode-literals", "fancy", "a"},
      {"build", "-o", "new.rxa", "--huffman-table", "9", "a"},
      {"build", "-o", "new.rxa", "--sign", "", "a"},
      {"build", "-o", "new.rxa", "a", "--sign"},
      {"build", "-o", "new.rxa", "--fix-key", "a"},
      {"build", "-o", "new.rxa", "--encrypt=yes", "a"},
      {"build", "-o", "new.rxa", "--frob", "a"},
      {"build", "-o", "new.rxa", "a="},
      {"build", "-o", "new.rxa", "=a"},
      {"info"},
      {"info", "ok.rxa", "ok.rxa"},
      {"list", "ok.rxa", "--names"},
      {"list", "ok.rxa", "extra"},
      {"extract", "ok.rxa", "a", "-C"},
      {"extract", "ok.rxa", "a", "-C", ""},
      {"extract", "ok.rxa", ""},
      {"cat", "ok.rxa"},
      {"cat", "ok.rxa", "a", "b"},
  };
  for (const auto &args : cases) {
    std::string shown;
    for (const std::string &arg : args) shown += arg + " ";
    SCOPED_TRACE(shown);
    Result r = Rxa(args);
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("Usage: rxa"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Checked once after all cases: none of them may have made new.rxa or anything else.
  EXPECT_EQ(Tree(Work()), (std::vector<std::string>{"a", "b", "ok.rxa"}));
}

TEST_F(RxaToolTest, HelpDescribesEachCommand) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> parts;
  } cases[] = {
      {{"--help"},
       {"rxa build -o OUT [options] FILE[=NAME]...", "rxa info ARCHIVE",
        "rxa list ARCHIVE [--names FILE]", "rxa extract ARCHIVE [NAME...] [-C DIR]",
        "rxa cat ARCHIVE NAME", "2 wrong usage"}},
      {{"-h"}, {"rxa build -o OUT"}},
      {{"build", "--help"},
       {"--sector-shift N", "--hash-entries N", "--encrypt", "--fix-key", "--compress METHOD",
        "--implode-dict N", "--implode-literals", "--huffman-table N", "--prefix FILE"}},
      {{"info", "--help"}, {"Usage: rxa info ARCHIVE"}},
      {{"list", "--help"}, {"Usage: rxa list ARCHIVE [--names FILE]"}},
      {{"extract", "--help"}, {"Usage: rxa extract ARCHIVE [NAME...] [-C DIR]", "\"..\""}},
      {{"cat", "-h"}, {"Usage: rxa cat ARCHIVE NAME"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    Result r = Rxa(c.args);
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "");
    // Only these parts are looked for, so the rest of the help can be reworded freely, but a
    // renamed option or command must be changed here too.
    for (const std::string &part : c.parts) {
      EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
  }
}

}  // namespace
