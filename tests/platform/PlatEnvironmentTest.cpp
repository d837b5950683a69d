// Environment references: what is replaced and what stays as it stands, the case-blind lookup,
// and results measured against the room given. Names that differ only in case, and empty
// values, are Linux's own (PlatEnvironmentPosixTest.cpp): Windows' environment holds one
// variable for all cases of a name, and its C runtime removes a variable set to the empty text.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "ScopedEnv.h"
#include "platform/PlatEnvironment.h"
#include "platform/PlatError.h"

namespace {

// The expansion into a buffer of exactly the size it asks for, so that a write past it trips
// the sanitizer.
std::string Expanded(const char *source) {
  uint32_t needed = PlatExpandEnvironmentStrings(source, nullptr, 0);
  if (needed == 0) return "<failed>";
  std::unique_ptr<char[]> buffer(new char[needed]);
  if (PlatExpandEnvironmentStrings(source, buffer.get(), needed) != needed) return "<changed>";
  if (strlen(buffer.get()) + 1 != needed) return "<mismeasured>";
  return buffer.get();
}

TEST(PlatEnvironment, ReferencesAreReplacedAndEverythingElseStays) {
  ScopedEnv alpha("KILN_PE_A", "alpha");
  ScopedEnv percent("KILN_PE_PCT", "%KILN_PE_A%");
  ScopedEnv equals("KILN_PE_EQ", "x=y");
  ScopedEnv mixed("Kiln_Pe_Mixed", "mixed");
  ScopedEnv unset("KILN_PE_UNSET", nullptr);
  struct Case {
    const char *source, *expected;
  } cases[] = {
      {"", ""},
      {"\\opt\\vorgath", "\\opt\\vorgath"},
      {"%KILN_PE_A%", "alpha"},
      {"\\x%KILN_PE_A%y\\%KILN_PE_A%", "\\xalphay\\alpha"},
      // A value is not scanned again.
      {"%KILN_PE_PCT%", "%KILN_PE_A%"},
      // What names no variable stays as written, percent signs and all.
      {"%KILN_PE_UNSET%\\games", "%KILN_PE_UNSET%\\games"},
      {"%%", "%%"},
      {"100%", "100%"},
      {"%KILN_PE_A", "%KILN_PE_A"},
      {"%KILN_PE%", "%KILN_PE%"},            // a prefix of a name is not the name
      {"%KILN_PE_EQ=x%", "%KILN_PE_EQ=x%"},  // nor is a name with the value's start in it
      // Scanned once from the front: the closing sign of one reference never opens another.
      {"%KILN_PE_UNSET%KILN_PE_A%", "%KILN_PE_UNSET%KILN_PE_A%"},
      {"%KILN_PE_A%KILN_PE_A%", "alphaKILN_PE_A%"},
      // Case-blind when no name is exact.
      {"%kiln_pe_a%", "alpha"},
      {"%KILN_PE_MIXED%", "mixed"},
  };
  for (const Case &c : cases) EXPECT_EQ(Expanded(c.source), c.expected) << c.source;
}

TEST(PlatEnvironment, TheResultIsBoundedByTheRoomGiven) {
  ScopedEnv dir("KILN_PE_DIR", "\\opt\\games");
  const char source[] = "%KILN_PE_DIR%\\vorgath";  // 18 characters expanded
  const std::string untouched(24, '#');
  struct Case {
    uint32_t size;
    std::string expected;  // the buffer's first 24 bytes afterwards
  } cases[] = {
      {24, std::string("\\opt\\games\\vorgath", 19) + untouched.substr(19)},
      {19, std::string("\\opt\\games\\vorgath", 19) + untouched.substr(19)},
      // Short of room: the size needed, the empty text, and nothing else touched.
      {18, '\0' + untouched.substr(1)},
      {1, '\0' + untouched.substr(1)},
      {0, untouched},
  };
  for (const Case &c : cases) {
    char buffer[24];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(PlatExpandEnvironmentStrings(source, buffer, c.size), 19u) << c.size;
    EXPECT_EQ(std::string(buffer, sizeof buffer), c.expected) << c.size;
  }
}

TEST(PlatEnvironment, MissingArgumentsAreInvalid) {
  char buffer[8] = "unset";
  struct Case {
    const char *source;
    char *destination;
    uint32_t size;
  } cases[] = {{nullptr, buffer, sizeof buffer}, {nullptr, nullptr, 0}, {"x", nullptr, 8}};
  for (const Case &c : cases) {
    PlatSetLastError(0);
    EXPECT_EQ(PlatExpandEnvironmentStrings(c.source, c.destination, c.size), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_STREQ(buffer, "unset");
  EXPECT_EQ(PlatExpandEnvironmentStrings("", buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
