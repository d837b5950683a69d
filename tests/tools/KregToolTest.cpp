// The kreg tool end to end: run through the shell as a user runs it, against a registry of the
// test's own, with its output, its error lines and its exit status checked.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "platform/PlatRegistry.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fs = std::filesystem;



class KregToolTest : public ::testing::Test {
 protected:
  // Runs command with /bin/sh and collects what it printed and its exit status.
  Result Shell(const std::string &command) { return RunShell(command, registry_.Base().Path()); }

  Result Kreg(const std::vector<std::string> &args) {
    return RunProgram(KREG_PATH, args, registry_.Base().Path());
  }

  TempRegistry registry_;
};


TEST_F(KregToolTest, SetThenGetThroughTheShellWithAnyCase) {
  const std::string dir = fs::path(KREG_PATH).parent_path().string();
  const std::string tmp = registry_.Base().Native("tmp");
  fs::create_directories(tmp);
  Result r = Shell("PATH=" + Quote(dir) + ":\"$PATH\" TMPDIR=" + Quote(tmp) +
                   "; export PATH TMPDIR; "
                   // The command as a user types it, split only to fit the line.
                   R"(KILN_REGISTRY=$(mktemp -d) sh -c 'kreg set )"
                   R"("HKLM\Software\Quenlin Entertainment\Archives" )"
                   R"(VorgathInstall sz /opt/vorgath && kreg get )"
                   R"("hklm\software\QUENLIN entertainment\archives" vorgathinstall')");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "/opt/vorgath\n");
  EXPECT_EQ(r.err, "");
  // The registry the command made came from mktemp, not from the test's own.
  EXPECT_FALSE(registry_.Exists());
}

TEST_F(KregToolTest, AMissingValueOrKeyExitsOneWithTheSystemText) {
  const std::string notFound = CodeText(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(notFound.empty());
  const std::string key = "HKLM\\Software\\Quenlin Entertainment\\Archives";
  ASSERT_EQ(Kreg({"set", key, "VorgathInstall", "sz", "/opt/vorgath"}).exit, 0);
  struct Case {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"get", key, "VorgathCD"}, "VorgathCD"},
      {{"get", key + "\\Nowhere", "VorgathInstall"}, "Nowhere"},
      {{"list", "HKCU\\Software"}, "HKCU\\Software"},
      {{"delete", key, "VorgathCD"}, "VorgathCD"},
      {{"delete", key + "\\Nowhere"}, "Nowhere"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Result r = Kreg(c.args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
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
    const std::string name = "v" + std::to_string(n++);
    std::vector<std::string> args = {"set", "HKCU\\Types", name};
    args.insert(args.end(), c.data.begin(), c.data.end());
    Result set = Kreg(args);
    ASSERT_EQ(set.exit, 0) << set.err;
    EXPECT_EQ(set.out, "");
    Result get = Kreg({"get", "hkcu/types", name});
    EXPECT_EQ(get.exit, 0) << get.err;
    EXPECT_EQ(get.out, c.printed);

    PLATHKEY key;
    ASSERT_EQ(PlatRegOpenKey(HKEY_CURRENT_USER, "Types", KEY_READ, &key), 1);
    char bytes[64];
    uint32_t type = 0, size = sizeof bytes;
    EXPECT_EQ(PlatRegQueryValue(key, name.c_str(), &type, bytes, &size), 1);
    PlatRegCloseKey(key);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::string(bytes, size), c.bytes);
  }
}

TEST_F(KregToolTest, ListShowsSubkeysThenValuesWithTypes) {
  PLATHKEY key;
  ASSERT_EQ(PlatRegCreateKey(HKEY_LOCAL_MACHINE, "Listed\\Zeta", &key), 1);
  PlatRegCloseKey(key);
  ASSERT_EQ(PlatRegCreateKey(HKEY_LOCAL_MACHINE, "Listed\\alpha", &key), 1);
  PlatRegCloseKey(key);
  ASSERT_EQ(PlatRegCreateKey(HKEY_LOCAL_MACHINE, "Listed", &key), 1);
  ASSERT_EQ(PlatRegSetValue(key, "Text", REG_SZ, "x", 2), 1);
  ASSERT_EQ(PlatRegSetValue(key, "number", REG_DWORD, "\0\0\0\0", 4), 1);
  ASSERT_EQ(PlatRegSetValue(key, "Odd", 42, "", 0), 1);
  ASSERT_EQ(PlatRegSetValue(key, "", REG_BINARY, "", 0), 1);
  PlatRegCloseKey(key);
  Result r = Kreg({"list", "HKEY_LOCAL_MACHINE\\listed"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out,
            "alpha\\\nZeta\\\n(default)\tREG_BINARY\nnumber\tREG_DWORD\nOdd\ttype 42\n"
            "Text\tREG_SZ\n");
  Result empty = Kreg({"list", "HKLM\\Listed\\Zeta"});
  EXPECT_EQ(empty.exit, 0);
  EXPECT_EQ(empty.out, "");
}

TEST_F(KregToolTest, DeleteTakesAValueOrAWholeKey) {
  ASSERT_EQ(Kreg({"set", "HKLM\\Gone\\Deep", "v", "sz", "x"}).exit, 0);
  ASSERT_EQ(Kreg({"set", "HKLM\\Gone", "w", "sz", "y"}).exit, 0);
  EXPECT_EQ(Kreg({"delete", "HKLM\\Gone", "W"}).exit, 0);
  EXPECT_EQ(Kreg({"get", "HKLM\\Gone", "w"}).exit, 1);
  EXPECT_EQ(Kreg({"get", "HKLM\\Gone\\Deep", "v"}).out, "x\n");
  EXPECT_EQ(Kreg({"delete", "hklm\\gone"}).exit, 0);
  EXPECT_EQ(Kreg({"get", "HKLM\\Gone\\Deep", "v"}).exit, 1);
  Result root = Kreg({"list", "HKLM"});
  EXPECT_EQ(root.exit, 0);
  EXPECT_EQ(root.out, "");
}

TEST_F(KregToolTest, UsageErrorsExitTwoAndTouchNothing) {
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
  EXPECT_FALSE(registry_.Exists());
}

TEST_F(KregToolTest, AnUnknownCommandIsNamed) {
  Result r = Kreg({"frob", "HKLM\\Key"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_EQ(r.err.rfind("kreg: unknown command \"frob\"\nUsage: kreg", 0), 0u) << r.err;
}

TEST_F(KregToolTest, HelpDescribesTheCommandsAndExitStatus) {
  for (const char *flag : {"--help", "-h"}) {
    Result r = Kreg({flag});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "");
    for (const char *part : {"kreg get KEY VALUE", "kreg set KEY VALUE TYPE DATA...",
                             "kreg delete KEY [VALUE]", "kreg list KEY", "multi_sz",
                             "2 wrong usage", "KILN_REGISTRY"}) {
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
  }
}

TEST_F(KregToolTest, AReadOnlyHiveFailsWithAccessDenied) {
  ASSERT_EQ(Kreg({"set", "HKLM\\Fixed", "v", "sz", "old"}).exit, 0);
  fs::permissions(registry_.MachineHive(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Result r = Kreg({"set", "HKLM\\Fixed", "v", "sz", "new"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find(CodeText(ERROR_ACCESS_DENIED)), std::string::npos) << r.err;
  EXPECT_EQ(Kreg({"get", "HKLM\\Fixed", "v"}).out, "old\n");
}

TEST_F(KregToolTest, TwoWriterProcessesAtOnceLoseNothing) {
  constexpr int kEach = 500;
  auto loop = [&](const std::string &prefix) {
    return "i=0; while [ $i -lt " + std::to_string(kEach) + " ]; do " + Quote(KREG_PATH) +
           " set 'HKLM\\Shared' " + prefix + "$i dword $i || exit 1; i=$((i+1)); done";
  };
  Result r = Shell("(" + loop("a") + ") & first=$!; (" + loop("b") +
                   ") & second=$!; wait $first; a=$?; wait $second; b=$?; "
                   "[ $a -eq 0 ] && [ $b -eq 0 ]");
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");

  PLATHKEY key;
  ASSERT_EQ(PlatRegOpenKey(HKEY_LOCAL_MACHINE, "Shared", KEY_READ, &key), 1);
  for (const char *prefix : {"a", "b"}) {
    for (int i = 0; i < kEach; ++i) {
      const std::string name = prefix + std::to_string(i);
      unsigned char bytes[4] = {};
      uint32_t type = 0, size = sizeof bytes;
      bool right = PlatRegQueryValue(key, name.c_str(), &type, bytes, &size) &&
                   type == REG_DWORD && size == 4 && (bytes[0] | bytes[1] << 8) == i;
      EXPECT_TRUE(right) << name << " missing or wrong";
    }
  }
  // And nothing besides them.
  char name[16];
  uint32_t size = sizeof name;
  EXPECT_EQ(PlatRegEnumValue(key, 2 * kEach, name, &size, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);
  PlatRegCloseKey(key);
}

}  // namespace
