// rxa build's refusals of patches that cannot run, names found without a names file, and the
// streaming writer: the same bytes as the writer in memory. RxaBuildCheckPosixTest.cpp has the
// one line a fatal report becomes in a tool, and the writer's memory far below the input's size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ToolRun.h"
#include "tests/tools/RxaTestSupport.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaWriter.h"

namespace {

namespace fs = std::filesystem;

// The tests pass rxa bare names such as "a" and create or read the same files through At(), so the
// messages they compare hold the short names and not the path of the test's directory.
class RxaBuildCheckTest : public RxaFixture {
 protected:
  // A stand-in stager that carries blob the way a program carries its key resource.
  void FakeStub(const std::string &name, const KKEYBYTES &blob) {
    // The resource name goes in as a C string, its NUL included, with the blob directly behind it.
    // Pattern bytes on both sides keep the key away from the start and the end of the stub.
    std::string bytes = Pattern(3000, 9) + KKEY_RESOURCE_NAME + std::string(1, '\0');
    bytes += std::string(blob.begin(), blob.end()) + Pattern(100, 10);
    WriteAll(At(name), bytes);
  }
};

// Each case runs twice with the same arguments: first plain, expecting exit 1, the one line and no
// output, then with --force added, expecting exit 0, the same line as a warning and an archive.
TEST_F(RxaBuildCheckTest, EveryRefusalFailsWithOneLineAndForceMakesItAWarning) {
  WriteAll(At("a"), "a");
  WriteAll(At("stager.lst"), "Extract a\r\n");
  std::string pem;
  // Two unrelated keys: the patch is signed with the first, so "stub" matches key.pem and
  // "other-stub" does not.
  KKEYBYTES blob, otherBlob;
  std::string otherPem;
  ASSERT_TRUE(KkeyGenerate(&pem, &blob, nullptr));
  ASSERT_TRUE(KkeyGenerate(&otherPem, &otherBlob, nullptr));
  WriteAll(At("key.pem"), pem);
  FakeStub("stub", blob);
  FakeStub("other-stub", otherBlob);
  // Pattern bytes alone, without the resource name, stand for a stub that has no key.
  WriteAll(At("keyless-stub"), Pattern(4000, 3));
  // stderr is compared whole, so a case may break one rule only. The name cases therefore use no
  // stub, and the case without stager.lst uses the stub whose key matches. In "a=..\x" the file on
  // disk is on the left and its name in the archive on the right.
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the refusal, after "rxa: " or "rxa: warning: "
  } cases[] = {
      {{"a=..\\x"}, "name \"..\\x\": it leads out of the directory with \"..\""},
      {{"a=\\x"}, "name \"\\x\": it is an absolute name"},
      {{"a=C:x"}, "name \"C:x\": it names a drive"},
      {{"--stub", "stub", "--sign", "key.pem", "a"},
       "patch \"out\": holds no stager.lst, so the stager would have nothing to run"},
      {{"--stub", "other-stub", "--sign", "key.pem", "stager.lst", "a"},
       "key \"key.pem\": is not the key built into the stub \"other-stub\", so the stager would "
       "refuse to run the patch"},
      {{"--stub", "keyless-stub", "--sign", "key.pem", "stager.lst", "a"},
       "stub \"keyless-stub\": carries no key, so it cannot verify the patch"},
      {{"--stub", "keyless-stub", "stager.lst", "a"},
       "stub \"keyless-stub\": carries no key, so it cannot verify the patch"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = {"build", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Rxa(args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "rxa: " + c.line + "\n");
    EXPECT_FALSE(fs::exists(At("out")));
    args.push_back("--force");
    r = Rxa(args);
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "rxa: warning: " + c.line + "\n");
    EXPECT_TRUE(fs::exists(At("out")));
    // The next case expects that a refused build leaves no "out", so the forced one must go first.
    fs::remove(At("out"));
  }
  // The patch that can run passes without a word, and so does one for rxa sign to sign later.
  Result good = Rxa({"build", "-o", "out", "--stub", "stub", "--sign", "key.pem", "stager.lst",
                     "a"});
  EXPECT_EQ(good.exit, 0);
  EXPECT_EQ(good.err, "");
  // Unsigned is fine here because this stub carries a key; the same build with keyless-stub is
  // refused above.
  Result later = Rxa({"build", "-o", "later", "--stub", "stub", "stager.lst", "a"});
  EXPECT_EQ(later.exit, 0);
  EXPECT_EQ(later.err, "");

  // An output that is one of the inputs, however it is spelled, is left as it was.
  Result same = Rxa({"build", "-o", "./a", "a"});
  // "./a" and "a" differ as strings but are one file. The content check below shows that the
  // refusal came before the output was opened for writing.
  EXPECT_EQ(same.exit, 1);
  EXPECT_EQ(same.err, "rxa: archive \"./a\": is also an input (\"a\")\n");
  EXPECT_EQ(ReadAll(At("a")), "a");

  Result key = Rxa({"keygen", "-o", "keys/"});
  EXPECT_EQ(key.exit, 2);
  EXPECT_NE(key.err.find("not a directory"), std::string::npos) << key.err;
}

TEST_F(RxaBuildCheckTest, ADirectoryWhereAFileIsWantedIsNamedAsOne) {
  WriteAll(At("a"), "a");
  fs::create_directories(At("dir"));
  // The extract case below needs a sound archive, so that only its target can be at fault.
  ASSERT_EQ(Rxa({"build", "-o", "ok.rxa", "a"}).exit, 0);
  WriteAll(At("block"), std::string("\x08", 1) + "x");
  // With -C x the file "a" would be written to x/a, where this directory already stands.
  fs::create_directories(At("x/a"));
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"build", "-o", "dir", "a"}, "rxa: archive \"dir\": is a directory, not a file\n"},
      {{"build", "-o", "b.rxa", "dir"}, "rxa: file \"dir\": is a directory, not a file\n"},
      {{"expand", "--capacity", "10", "block", "dir"},
       "rxa: file \"dir\": is a directory, not a file\n"},
      {{"extract", "ok.rxa", "a", "-C", "x"}, "rxa: file \"x/a\": is a directory, not a file\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    Result r = Rxa(c.args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, c.line);
  }
}

TEST_F(RxaBuildCheckTest, ListAndExtractFindTheNamesTheScriptGives) {
  WriteAll(At("one"), "1");
  WriteAll(At("two"), Pattern(9000, 1));
  WriteAll(At("hidden"), "h");
  // The script mixes what the search for names has to cope with: a path with a backslash, a
  // lower-case command with indentation and a tab, other commands, and a file that the archive
  // lacks.
  WriteAll(At("stager.lst"), "Delete gone.txt\r\nExtract data\\one\r\n  extract\ttwo\r\nExecute x\r\n"
                          "Extract missing\r\n");
  std::string pem;
  KKEYBYTES blob;
  ASSERT_TRUE(KkeyGenerate(&pem, &blob, nullptr));
  WriteAll(At("key.pem"), pem);
  // "hidden" goes into the archive but not into the script, so list can name it only once the
  // names file below gives it.
  ASSERT_EQ(Rxa({"build", "-o", "p.rxa", "--sign", "key.pem", "stager.lst", "one=data\\one",
                 "two", "hidden"}).exit, 0);
  Result list = Rxa({"list", "p.rxa"});
  ASSERT_EQ(list.exit, 0) << list.err;
  // The two spaces in front and the newline behind tie the match to a whole name at the end of a
  // line.
  for (const char *name : {"stager.lst", "(signature)", "data\\one", "two"}) {
    EXPECT_NE(list.out.find(std::string("  ") + name + "\n"), std::string::npos) << name;
  }
  EXPECT_EQ(list.out.find("hidden"), std::string::npos);
  WriteAll(At("names"), "hidden\n");
  EXPECT_NE(Rxa({"list", "p.rxa", "--names", "names"}).out.find("  hidden\n"),
            std::string::npos);

  Result extract = Rxa({"extract", "p.rxa", "-C", "out"});
  EXPECT_EQ(extract.exit, 0) << extract.err;
  EXPECT_EQ(extract.err, "");
  // The backslash in data\one has become a directory. "hidden" is left out, and neither it nor the
  // absent "missing" makes extract fail or print anything.
  EXPECT_EQ(Tree(At("out")), (std::vector<std::string>{"(signature)", "data/", "data/one",
                                                       "stager.lst", "two"}));
  EXPECT_EQ(ReadAll(At("out/two")), ReadAll(At("two")));
}

// The whole of what a build puts in the archive, in memory, from the same inputs.
RXABYTES InMemory(const std::vector<std::pair<std::string, std::string>> &files,
                  const RXAOPTIONS &options, uint8_t method) {
  std::vector<RXAINPUT> inputs;
  for (const auto &file : files) {
    RXAINPUT input;
    input.name = file.first;
    input.data.assign(file.second.begin(), file.second.end());
    input.method = method;
    inputs.push_back(input);
  }
  RXABYTES bytes;
  // EXPECT and not ASSERT, since gtest's ASSERT macros work only in functions that return void.
  EXPECT_TRUE(RxaBuild(inputs, options, &bytes, nullptr));
  return bytes;
}

TEST_F(RxaBuildCheckTest, TheStreamedArchiveIsTheArchiveBuiltInMemory) {
  // Both writers get the files in this order, which the byte comparison depends on. The sizes are
  // 370000, 0, 1 and 4096 bytes.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"big", Pattern(300000, 7) + std::string(70000, 'z')}, {"empty", ""}, {"one", "1"},
      {"sector", Pattern(4096, 8)}};
  for (const auto &file : files) WriteAll(At(file.first), file.second);
  std::string pem;
  KKEYBYTES blob;
  ASSERT_TRUE(KkeyGenerate(&pem, &blob, nullptr));
  WriteAll(At("key.pem"), pem);
  WriteAll(At("prefix"), Pattern(700, 2));
  // Each case states its settings twice, as arguments for the tool and as fields for the writer in
  // memory; change both together.
  struct Case {
    std::vector<std::string> args;
    bool encrypt, fixKey, sign;
    uint8_t method;
    uint32_t shift;
  } cases[] = {
      {{}, false, false, false, 0, 3},
      {{"--encrypt", "--fix-key"}, true, true, false, 0, 3},
      {{"--compress", "implode", "--encrypt", "--sign", "key.pem"}, true, false, true, 1, 3},
      {{"--compress", "multi:huffman+implode", "--sector-shift", "0", "--prefix", "prefix"},
       false, false, false, 2, 0},
  };
  for (const Case &c : cases) {
    // A case with arguments needs at least two, or args[1] would be out of range.
    SCOPED_TRACE(c.args.empty() ? "plain" : c.args[0] + " " + c.args[1]);
    RXAOPTIONS options;
    options.encrypt = c.encrypt;
    options.fixKey = c.fixKey;
    options.sectorShift = c.shift;
    // The signed case can match only if the same key and the same bytes give the same signature
    // each time.
    if (c.sign) options.signingKey = pem;
    options.reserveSignature = !c.sign;  // build reserves the signature file without --sign
    const std::string prefix = ReadAll(At("prefix"));
    // Shift 0 doubles as the mark of the one case that passes --prefix, so another case with shift
    // 0 would get the prefix in memory as well.
    if (c.shift == 0) options.prefix.assign(prefix.begin(), prefix.end());
    if (c.method == 2) options.compression.multiMask = 0x01 | 0x08;
    std::vector<std::string> args = {"build", "-o", "out.rxa"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const auto &file : files) args.push_back(file.first);
    Result r = Rxa(args);
    // It must stop here on failure: out.rxa is not removed between cases and could still hold the
    // previous archive.
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");  // not a terminal: no progress line
    const RXABYTES expected = InMemory(files, options, c.method);
    EXPECT_EQ(ReadAll(At("out.rxa")), std::string(expected.begin(), expected.end()));
  }
}

}  // namespace
