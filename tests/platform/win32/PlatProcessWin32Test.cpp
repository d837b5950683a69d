// The process's error mode on Windows: PlatSetErrorMode sets the mode the system keeps for the
// process, which SetErrorMode hands back as the mode it replaces.
#include <gtest/gtest.h>

#include "platform/PlatProcess.h"

#include "platform/win32/PlatWindows.h"

namespace {

// The process's error mode; reading it means setting it, so it is put back.
UINT ErrorMode() {
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  return mode;
}

TEST(PlatProcessWin32, TheErrorModeIsTheSystemsOwn) {
  const UINT before = ErrorMode();
  // From each mode to the other, so that neither a call that does nothing nor one that only
  // ever sets the flag passes.
  struct {
    UINT from;
    uint32_t set;
  } const cases[] = {
      {0, PLAT_SEM_FAILCRITICALERRORS},
      {SEM_FAILCRITICALERRORS, 0},
      {SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, PLAT_SEM_FAILCRITICALERRORS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.set);
    SetErrorMode(c.from);
    PlatSetErrorMode(c.set);
    EXPECT_EQ(ErrorMode(), (UINT)c.set);
  }
  SetErrorMode(before);
}

}  // namespace
