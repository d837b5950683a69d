// Environment references on Linux, whose environment may hold names that differ only in case
// and variables whose value is empty: the exact name wins over the case-blind match, and among
// the other cases the smallest name by byte order.
#include <gtest/gtest.h>

#include <string>

#include "ScopedEnv.h"
#include "platform/PlatEnvironment.h"

namespace {

std::string Expanded(const char *source) {
  char buffer[64];
  if (PlatExpandEnvironmentStrings(source, buffer, sizeof buffer) == 0) return "<failed>";
  return buffer;
}

TEST(PlatEnvironmentPosix, NamesThatDifferOnlyInCaseAndEmptyValues) {
  ScopedEnv empty("KILN_PE_EMPTY", "");
  ScopedEnv upper("KILN_PE_BOTH", "upper");
  ScopedEnv lower("kiln_pe_both", "lower");
  struct Case {
    const char *source, *expected;
  } cases[] = {
      {"[%KILN_PE_EMPTY%]", "[]"},
      {"%kiln_pe_both%", "lower"},
      {"%KILN_PE_BOTH%", "upper"},
      {"%Kiln_Pe_Both%", "upper"},
  };
  for (const Case &c : cases) EXPECT_EQ(Expanded(c.source), c.expected) << c.source;
}

}  // namespace
