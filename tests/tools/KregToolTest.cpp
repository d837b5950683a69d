// The kreg tool end to end: run as a program with its arguments, against keys of the test's own
// (tests/tools/KregTestSupport.h), with its output, its error lines and its exit status checked.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "platform/PlatRegistry.h"
#include "tests/support/ToolRun.h"
#include "tests/tools/KregTestSupport.h"

namespace {

// Each test runs the real kreg executable through Kreg() and judges it by exit status, standard
// output and error text. KEY arguments are mapped onto keys of registry_ on the way in, so the
// tests can write ordinary roots such as HKLM. Where the tool's own output cannot prove what was
// stored, a test goes round it and calls the PlatReg functions on registry_.Path(), either to read
// back what kreg wrote or to prepare what kreg should list.
class KregToolTest : public ::testing::Test {
 protected:
  // Runs kreg with args, the KEY that follows its command turned into the test's own key.
  Result Kreg(std::vector<std::string> args) {
    // The size check lets an empty command line, a bare "get" or "--help" through unchanged. args
    // is a copy, so the caller's table keeps its short spelling for traces.
    if (args.size() > 1) args[1] = registry_.Key(args[1]);
    return RunProgram(KREG_PATH, args, registry_.Scratch());
  }

  KregRegistry registry_;
};


TEST_F(KregToolTest, AMissingValueOrKeyExitsOneWithTheSystemText) {
  // The expected text comes from the system at run time. It must not be empty, or the last check
  // of the loop would accept any line that ends in a newline.
  const std::string notFound = CodeText(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(notFound.empty());
  const std::string key = "HKLM\\Software\\Quenlin Entertainment\\Archives";
  // This creates the key, so the VorgathCD cases miss only the value while the Nowhere cases miss
  // the key itself.
  ASSERT_EQ(Kreg({"set", key, "VorgathInstall", "sz", "/opt/vorgath"}).exit, 0);
  struct Case {
    std::vector<std::string> args;
    // The part of the error line that must say what was missing: a value name, the last component
    // of a key or, for list, the whole mapped key.
    std::string named;
  } cases[] = {
      {{"get", key, "VorgathCD"}, "VorgathCD"},
      {{"get", key + "\\Nowhere", "VorgathInstall"}, "Nowhere"},
      {{"list", "HKCU\\Software"}, registry_.Key("HKCU\\Software")},
      {{"delete", key, "VorgathCD"}, "VorgathCD"},
      {{"delete", key + "\\Nowhere"}, "Nowhere"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Result r = Kreg(c.args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    // The first newline being the last character means exactly one finished line. The ASSERT above
    // matters here: on empty text both find and size() - 1 would give npos, and the comparison
    // would pass.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(notFound + "\n"), std::string::npos) << r.err;
  }
}

TEST_F(KregToolTest, EachTypeReadsBackInItsForm) {
  struct Case {
    std::vector<std::string> data;  // TYPE then DATA
    std::string printed;
    uint32_t type;
    // The bytes expected in the registry, with explicit lengths because they contain NULs. "text
    // with  spaces" is 17 characters and a NUL, so 18; a dword is stored low byte first, so 42 is
    // 2a 00 00 00. Binary digits are joined across arguments before pairing: "0", "00f", "ff"
    // becomes 000fff, three bytes.
    std::string bytes;
  } cases[] = {
      {{"sz", "text with  spaces"}, "text with  spaces\n", REG_SZ,
       std::string("text with  spaces", 18)},
      {{"sz", ""}, "\n", REG_SZ, std::string("", 1)},
      {{"dword", "42"}, "42\n", REG_DWORD, std::string("\x2a\0\0\0", 4)},
      {{"dword", "0x10"}, "16\n", REG_DWORD, std::string("\x10\0\0\0", 4)},
      {{"dword", "4294967295"}, "4294967295\n", REG_DWORD, std::string(4, '\xff')},
      {{"binary", "00ff7A"}, "00ff7a\n", REG_BINARY, std::string("\x00\xff\x7a", 3)},
      {{"binary", "0", "00f", "ff"}, "000fff\n", REG_BINARY,
       std::string("\x00\x0f\xff", 3)},
      {{"binary"}, "\n", REG_BINARY, ""},
      {{"multi_sz", "one", "two words", "three"}, "one\ntwo words\nthree\n", REG_MULTI_SZ,
       std::string("one\0two words\0three\0\0", 21)},
      {{"multi_sz"}, "", REG_MULTI_SZ, std::string("", 1)},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data[0] + " case " + std::to_string(n));
    // A new value name for each case, v0, v1 and so on, so a set that did nothing cannot pass on
    // an earlier case's data.
    const std::string name = "v" + std::to_string(n++);
    std::vector<std::string> args = {"set", "HKCU\\Types", name};
    args.insert(args.end(), c.data.begin(), c.data.end());
    Result set = Kreg(args);
    ASSERT_EQ(set.exit, 0) << set.err;
    EXPECT_EQ(set.out, "");
    // The key was written as HKCU\Types and is read in lower case with a forward slash; both
    // spellings must reach the same value.
    Result get = Kreg({"get", "hkcu/types", name});
    EXPECT_EQ(get.exit, 0) << get.err;
    EXPECT_EQ(get.out, c.printed);

    PLATHKEY key;
    // The printed form does not show the type, since a dword 42 and an sz 42 would look alike, so
    // type and bytes are read directly.
    ASSERT_EQ(PlatRegOpenKey(HKEY_CURRENT_USER, registry_.Path("Types").c_str(), KEY_READ, &key),
              1);
    char bytes[64];
    // size goes in as the room in the buffer and comes out as the length stored. The longest case
    // takes 21 of the 64 bytes.
    uint32_t type = 0, size = sizeof bytes;
    // An EXPECT, not an ASSERT, so that a failed query still reaches the close below.
    EXPECT_EQ(PlatRegQueryValue(key, name.c_str(), &type, bytes, &size), 1);
    PlatRegCloseKey(key);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::string(bytes, size), c.bytes);
  }
}

TEST_F(KregToolTest, ListShowsSubkeysThenValuesWithTypes) {
  PLATHKEY key;
  // Zeta is created before alpha, and the values are set out of order too, so the listing has to
  // sort. The order expected ignores case: number comes before Odd, although a capital O sorts
  // before a small n by byte value.
  ASSERT_EQ(PlatRegCreateKey(HKEY_LOCAL_MACHINE, registry_.Path("Listed\\Zeta").c_str(), &key), 1);
  PlatRegCloseKey(key);
  ASSERT_EQ(PlatRegCreateKey(HKEY_LOCAL_MACHINE, registry_.Path("Listed\\alpha").c_str(), &key), 1);
  PlatRegCloseKey(key);
  ASSERT_EQ(PlatRegCreateKey(HKEY_LOCAL_MACHINE, registry_.Path("Listed").c_str(), &key), 1);
  ASSERT_EQ(PlatRegSetValue(key, "Text", REG_SZ, "x", 2), 1);
  ASSERT_EQ(PlatRegSetValue(key, "number", REG_DWORD, "\0\0\0\0", 4), 1);
  // 42 is a type without a name, which the listing shows by number instead of failing.
  ASSERT_EQ(PlatRegSetValue(key, "Odd", 42, "", 0), 1);
  ASSERT_EQ(PlatRegSetValue(key, "", REG_BINARY, "", 0), 1);
  PlatRegCloseKey(key);
  Result r = Kreg({"list", "HKEY_LOCAL_MACHINE\\listed"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out,
            "alpha\\\nZeta\\\n(default)\tREG_BINARY\nnumber\tREG_DWORD\nOdd\ttype 42\n"
            "Text\tREG_SZ\n");
  // A key that exists but holds nothing succeeds with no output; a missing key exits 1.
  Result empty = Kreg({"list", "HKLM\\Listed\\Zeta"});
  EXPECT_EQ(empty.exit, 0);
  EXPECT_EQ(empty.out, "");
}

TEST_F(KregToolTest, DeleteTakesAValueOrAWholeKey) {
  ASSERT_EQ(Kreg({"set", "HKLM\\Gone\\Deep", "v", "sz", "x"}).exit, 0);
  ASSERT_EQ(Kreg({"set", "HKLM\\Gone", "w", "sz", "y"}).exit, 0);
  // The value was set as "w" and is deleted as "W", so value names match without regard to case.
  // The subkey Deep has to survive this.
  EXPECT_EQ(Kreg({"delete", "HKLM\\Gone", "W"}).exit, 0);
  EXPECT_EQ(Kreg({"get", "HKLM\\Gone", "w"}).exit, 1);
  EXPECT_EQ(Kreg({"get", "HKLM\\Gone\\Deep", "v"}).out, "x\n");
  // Without a VALUE the key goes with everything below it, which the failed read of Deep confirms.
  EXPECT_EQ(Kreg({"delete", "hklm\\gone"}).exit, 0);
  EXPECT_EQ(Kreg({"get", "HKLM\\Gone\\Deep", "v"}).exit, 1);
  Result root = Kreg({"list", "HKLM"});
  EXPECT_EQ(root.exit, 0);
  EXPECT_EQ(root.out, "");
}

TEST_F(KregToolTest, UsageErrorsExitTwoAndTouchNothing) {
  // Several rows sit just past a limit. 4294967296 is one more than the largest dword, "0x" has no
  // digits after its prefix, "abc" is an odd number of hex digits, and HKLMX shows that a root
  // must match as a whole name, not as a prefix.
  const std::vector<std::string> cases[] = {
      {},
      {"get"},
      {"get", "HKLM\\Key"},
      {"get", "HKLM\\Key", "v", "extra"},
      {"get", "HKXX\\Key", "v"},
      {"get", "Software\\Key", "v"},
      {"get", "HKLMX\\Key", "v"},
      {"set", "HKLM\\Key", "v"},
      {"set", "HKLM\\Key", "v", "sz"},
      {"set", "HKLM\\Key", "v", "sz", "a", "b"},
      {"set", "HKLM\\Key", "v", "dword"},
      {"set", "HKLM\\Key", "v", "dword", "12x"},
      {"set", "HKLM\\Key", "v", "dword", "4294967296"},
      {"set", "HKLM\\Key", "v", "dword", "-1"},
      {"set", "HKLM\\Key", "v", "dword", "0x"},
      {"set", "HKLM\\Key", "v", "binary", "abc"},
      {"set", "HKLM\\Key", "v", "binary", "zz"},
      {"set", "HKLM\\Key", "v", "multi_sz", "a", ""},
      {"set", "HKLM\\Key", "v", "qword", "1"},
      {"delete", "HKLM\\Key", "v", "extra"},
      {"list", "HKLM\\Key", "extra"},
      {"frob", "HKLM\\Key"},
  };
  for (const auto &args : cases) {
    std::string shown;
    for (const std::string &arg : args) shown += arg + " ";
    SCOPED_TRACE(shown);
    Result r = Kreg(args);
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("Usage: kreg"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Asked once after all the runs. Many rows name a usable key and fail only on their DATA, so
  // kreg must check the data before it creates the key.
  EXPECT_FALSE(registry_.Written());
}

TEST_F(KregToolTest, AnUnknownCommandIsNamed) {
  Result r = Kreg({"frob", "HKLM\\Key"});
  EXPECT_EQ(r.exit, 2);
  // rfind with position 0 can match only at the start, so nothing may come before this message,
  // and the usage text must follow on the next line.
  EXPECT_EQ(r.err.rfind("kreg: unknown command \"frob\"\nUsage: kreg", 0), 0u) << r.err;
}

TEST_F(KregToolTest, HelpDescribesTheCommandsAndExitStatus) {
  const std::string place = KregRegistry::Place();
  for (const char *flag : {"--help", "-h"}) {
    Result r = Kreg({flag});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "");
    // Only fragments are looked for, so the help can be reworded around them; the last is the
    // place text that KregRegistry supplies.
    for (const char *part : {"kreg get KEY VALUE", "kreg set KEY VALUE TYPE DATA...",
                             "kreg delete KEY [VALUE]", "kreg list KEY", "multi_sz",
                             "2 wrong usage", place.c_str()}) {
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
  }
}

}  // namespace
