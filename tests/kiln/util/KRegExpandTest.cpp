// Tests of KRegGetString's expansion around the size of a path: a stored text that fits a path's
// buffer is expanded from a copy on the stack, a longer one from the end of the caller's buffer,
// so that nothing is allocated. Both must give the text and the codes of the shorter cases in
// KRegTest.cpp; the longer one needs room for the text and its expansion side by side.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "kiln/err/KErr.h"
#include "kiln/util/KReg.h"
#include "kiln/util/KRegInternal.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatRegistry.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRegistry.h"

namespace {

class KRegExpandTest : public ::testing::Test {
 protected:
  TempRegistry registry_;
};

void StoreExpandable(const char *name, const std::string &text) {
  ASSERT_EQ(KRegStore("Conv", name, 0, REG_EXPAND_SZ, text.c_str(), (uint32_t)text.size() + 1), 1)
      << KErrGetCode();
}

TEST_F(KRegExpandTest, TextsLongerThanAPathExpandBehindTheirRoom) {
  ScopedEnv grow("KREG_GROW", "\\opt\\games\\vorgath");  // 11 characters become 18
  ScopedEnv shrink("KREG_SHRINK_TO_ONE", "x");           // 20 characters become 1
  const std::string growRef = "%KREG_GROW%", grown = "\\opt\\games\\vorgath";
  const std::string shrinkRef = "%KREG_SHRINK_TO_ONE%";
  // The longest text that the stack's copy holds, the shortest that it does not, and two longer.
  const std::string stackPad(PLAT_MAX_PATH - 1 - growRef.size(), 'p');
  const std::string tailPad(PLAT_MAX_PATH - growRef.size(), 'p');
  const std::string pad(PLAT_MAX_PATH, 'p');
  StoreExpandable("stack most", stackPad + growRef);
  StoreExpandable("tail least", tailPad + growRef);
  StoreExpandable("grows", pad + growRef);
  StoreExpandable("shrinks", shrinkRef + pad);
  // Bytes with the terminator: of a stored text, and of its expansion.
  auto bytes = [](const std::string &text) { return (uint32_t)text.size() + 1; };
  const uint32_t stackOut = bytes(stackPad + grown), tailIn = bytes(tailPad + growRef);
  const uint32_t tailOut = bytes(tailPad + grown);
  const uint32_t growIn = bytes(pad + growRef), growOut = bytes(pad + grown);
  const uint32_t shrinkIn = bytes(shrinkRef + pad), shrinkOut = bytes("x" + pad);
  struct Case {
    const char *name;
    uint32_t size;
    uint32_t error;  // 0: read
    std::string text;
  } cases[] = {
      // Expanded from the stack: the buffer needs room for the expansion only.
      {"stack most", stackOut, 0, stackPad + grown},
      {"stack most", stackOut - 1, ERROR_MORE_DATA, ""},
      // Expanded from the end of the buffer: room for both.
      {"tail least", tailIn + tailOut, 0, tailPad + grown},
      {"tail least", tailIn + tailOut - 1, ERROR_MORE_DATA, ""},
      {"grows", growIn + growOut, 0, pad + grown},
      {"grows", growIn + growOut - 1, ERROR_MORE_DATA, ""},
      {"grows", growOut, ERROR_MORE_DATA, ""},  // the expansion fits, but not beside the text
      {"grows", growIn, ERROR_MORE_DATA, ""},   // the text fits, its expansion does not
      {"shrinks", shrinkIn + shrinkOut, 0, "x" + pad},
      {"shrinks", shrinkIn, ERROR_MORE_DATA, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.size));
    // Exactly size bytes on the heap: a byte written or read past them trips the sanitizer.
    std::unique_ptr<char[]> buffer(new char[c.size]);
    memset(buffer.get(), '#', c.size);
    KErrSetCode(0);
    EXPECT_EQ(KRegGetString("Conv", c.name, 0, buffer.get(), c.size), c.error ? 0 : 1);
    if (c.error) {
      EXPECT_EQ(KErrGetCode(), c.error);
    }
    ASSERT_NE(memchr(buffer.get(), '\0', c.size), nullptr);
    EXPECT_EQ(std::string(buffer.get()), c.text);
  }
}

}  // namespace
