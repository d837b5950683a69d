// Tests of the registry layer: roots and flags, argument checks, creating keys, exact bytes,
// the text, string and number conversions, small buffers, the cut of over-long key paths, and
// missing keys and values reaching the caller as the registry's code. The Linux store's own
// codes and its texts given back byte for byte are in KRegPosixStoreTest.cpp.
#include "kiln/util/KReg.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "kiln/err/KErr.h"
#include "kiln/util/KRegInternal.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatRegistry.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRegistry.h"

namespace {

// The roots that the layer puts in front of a relative key path: this one by default, kService
// with KREG_SERVICE_ROOT. Both end in a backslash, so a test gets a full path by appending the key
// path directly. They are spelled out as literals, so a changed root in the layer fails these
// tests.
const char kMaker[] = "Software\\Quenlin Entertainment\\";
const char kService[] = "Software\\Orrenet\\";

// Reads a value straight from the store: its type and bytes, or the error with the type -1.
struct Raw {
  // 0xFFFFFFFF when the key could not be opened or the value not read.
  uint32_t type;
  // Exactly the stored bytes, with a text's terminator and any inner NULs counted.
  std::string bytes;
  // 0 when the value was read.
  uint32_t error;
};

// Goes through the platform calls and not through KReg's readers, so a mistake shared by the
// layer's reading and writing cannot hide itself. The key is opened for reading only.
Raw ReadRaw(PLATHKEY hive, const std::string &path, const char *name) {
  PLATHKEY key;
  if (!PlatRegOpenKey(hive, path.c_str(), KEY_READ, &key)) {
    return {0xFFFFFFFF, "", PlatGetLastError()};
  }
  // Room for the values that these tests look at; a larger one would come back as an error, not
  // cut.
  char buffer[1024];
  // size goes in as the buffer's capacity and comes out as the number of bytes read.
  uint32_t type = 0, size = sizeof buffer;
  int ok = PlatRegQueryValue(key, name, &type, buffer, &size);
  // Fetched before the key is closed, because closing may set an error code of its own.
  uint32_t code = PlatGetLastError();
  PlatRegCloseKey(key);
  if (!ok) return {0xFFFFFFFF, "", code};
  // Built from the size and not as a C string, which would end at the first NUL.
  return {type, std::string(buffer, size), 0};
}

// A plain open for reading: every failure to open counts as absence, whatever its code.
bool KeyExists(PLATHKEY hive, const std::string &path) {
  PLATHKEY key;
  if (!PlatRegOpenKey(hive, path.c_str(), KEY_READ, &key)) return false;
  PlatRegCloseKey(key);
  return true;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's values through
// registry_.
class KRegTest : public ::testing::Test {
 protected:
  TempRegistry registry_;
};

// Each row writes through the layer, looks for the value in the expected hive with ReadRaw, then
// reads it back with the same flags. The raw look matters: a flag misread in the same way by
// writer and reader would still pass the round trip.
TEST_F(KRegTest, FlagsChooseTheHiveAndTheRoot) {
  struct Case {
    uint32_t flags;
    const char *keyPath;
    PLATHKEY hive;
    std::string fullPath;
  } cases[] = {
      {0, "Archives", HKEY_LOCAL_MACHINE, std::string(kMaker) + "Archives"},
      {KREG_SERVICE_ROOT, "Patch", HKEY_LOCAL_MACHINE, std::string(kService) + "Patch"},
      {KREG_CURRENT_USER, "Archives", HKEY_CURRENT_USER, std::string(kMaker) + "Archives"},
      {KREG_CURRENT_USER | KREG_SERVICE_ROOT, "Patch", HKEY_CURRENT_USER,
       std::string(kService) + "Patch"},
      {KREG_ABSOLUTE, "Custom\\Place", HKEY_LOCAL_MACHINE, "Custom\\Place"},
      {KREG_ABSOLUTE | KREG_SERVICE_ROOT, "Other\\Place", HKEY_LOCAL_MACHINE, "Other\\Place"},
      {KREG_ABSOLUTE | KREG_CURRENT_USER, "Custom\\Place", HKEY_CURRENT_USER, "Custom\\Place"},
      // Bits that mean nothing change nothing.
      {0x04 | 0x20 | 0x40 | 0x100 | 0x80000000u, "Ignored", HKEY_LOCAL_MACHINE,
       std::string(kMaker) + "Ignored"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fullPath + " flags " + std::to_string(c.flags));
    // Without this the check of the other hive would fail on leftovers: the first row makes
    // "Software" in the machine's hive, and the third expects it missing there.
    registry_.Clear();
    ASSERT_EQ(KRegSetText(c.keyPath, "Where", c.flags, "here"), 1) << KErrGetCode();
    Raw raw = ReadRaw(c.hive, c.fullPath, "Where");
    EXPECT_EQ(raw.error, 0u);
    // Five bytes: the four characters and their terminator.
    EXPECT_EQ(raw.bytes, std::string("here", 5));
    PLATHKEY otherHive = c.hive == HKEY_LOCAL_MACHINE ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    // Only the path's first component is tried, such as "Software" or "Custom". If that is
    // missing, nothing below it can exist, so the write left no trace in the wrong hive.
    EXPECT_FALSE(KeyExists(otherHive, c.fullPath.substr(0, c.fullPath.find('\\'))));
    char text[16];
    ASSERT_EQ(KRegGetText(c.keyPath, "Where", c.flags, text, sizeof text), 1);
    EXPECT_STREQ(text, "here");
    char full[KREG_PATH_SIZE];
    // The returned length leaves out the terminator: 31 characters of kMaker and 8 of "Archives"
    // give 39.
    EXPECT_EQ(KRegFullKeyPath(c.keyPath, c.flags, full), c.fullPath.size());
    EXPECT_EQ(full, c.fullPath);
  }
}

// A prefix that does not fit is cut and still counts as success, unlike a value that does not fit.
// Size 5 gives "Soft" and its terminator, size 1 the terminator alone, and sizeof kService is the
// smallest size that keeps that root whole.
TEST_F(KRegTest, RootPrefixIsCutToTheBuffer) {
  struct Case {
    uint32_t flags;
    uint32_t size;
    const char *expected;
  } cases[] = {
      {0, 64, kMaker},
      {KREG_SERVICE_ROOT, 64, kService},
      {KREG_CURRENT_USER, 64, kMaker},
      {KREG_ABSOLUTE, 64, ""},
      {KREG_ABSOLUTE | KREG_SERVICE_ROOT, 64, ""},
      {0, 5, "Soft"},
      {KREG_SERVICE_ROOT, 1, ""},
      {KREG_SERVICE_ROOT, (uint32_t)sizeof kService, kService},
  };
  for (const Case &c : cases) {
    char buffer[64];
    // With the buffer filled, a prefix left without its terminator would run on into '#' and fail
    // the comparison.
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(KRegRootPrefix(c.flags, buffer, c.size), 1);
    EXPECT_STREQ(buffer, c.expected) << c.flags << " " << c.size;
  }
  char buffer[4];
  EXPECT_EQ(KRegRootPrefix(0, nullptr, 4), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  // Resets the code, or the next check could pass on what the call with the null buffer left
  // behind.
  KErrSetCode(0);
  EXPECT_EQ(KRegRootPrefix(0, buffer, 0), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
}

// Each row spoils one argument and keeps the others valid, so the failure can only come from that
// one.
TEST_F(KRegTest, MissingArgumentsAreInvalidAndTouchNoRegistry) {
  char buffer[16];
  uint32_t number = 5;
  struct Case {
    const char *what;
    std::function<int()> call;
  } cases[] = {
      {"text: no key path", [&] { return KRegGetText(nullptr, "v", 0, buffer, 16); }},
      {"text: empty key path", [&] { return KRegGetText("", "v", 0, buffer, 16); }},
      {"text: no value name", [&] { return KRegGetText("k", nullptr, 0, buffer, 16); }},
      {"text: empty value name", [&] { return KRegGetText("k", "", 0, buffer, 16); }},
      {"text: no buffer", [&] { return KRegGetText("k", "v", 0, nullptr, 16); }},
      {"text: size 0", [&] { return KRegGetText("k", "v", 0, buffer, 0); }},
      {"string: empty key path", [&] { return KRegGetString("", "v", 0, buffer, 16); }},
      {"string: no value name", [&] { return KRegGetString("k", nullptr, 0, buffer, 16); }},
      {"string: no buffer", [&] { return KRegGetString("k", "v", 0, nullptr, 16); }},
      {"string: size 0", [&] { return KRegGetString("k", "v", 0, buffer, 0); }},
      {"number: no key path", [&] { return KRegGetNumber(nullptr, "v", 0, &number); }},
      {"number: empty value name", [&] { return KRegGetNumber("k", "", 0, &number); }},
      {"number: no number", [&] { return KRegGetNumber("k", "v", 0, nullptr); }},
      {"blob: empty key path", [&] { return KRegSetBlob("", "v", 0, "x", 1); }},
      {"blob: no value name", [&] { return KRegSetBlob("k", nullptr, 0, "x", 1); }},
      {"set text: no text", [&] { return KRegSetText("k", "v", 0, nullptr); }},
      {"set text: empty value name", [&] { return KRegSetText("k", "", 0, "x"); }},
      {"set number: no key path", [&] { return KRegSetNumber(nullptr, "v", 0, 1); }},
      {"set number: empty value name", [&] { return KRegSetNumber("k", "", 0, 1); }},
  };
  for (const Case &c : cases) {
    // Cleared for every row, so that each call must set the code itself.
    KErrSetCode(0);
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER) << c.what;
  }
  // The failing number calls were given this variable and must not have written to it.
  EXPECT_EQ(number, 5u);
  // Still no registry after all the calls, the setters included: arguments are checked before a
  // hive is created.
  EXPECT_FALSE(registry_.Exists());
}

// One write to a path three levels below the root has to make five keys, the root's own two
// included, since the registry starts empty.
TEST_F(KRegTest, WritingMakesEveryMissingKey) {
  ASSERT_EQ(KRegSetNumber("Deep\\Er\\Est", "n", 0, 7), 1) << KErrGetCode();
  for (const char *path : {"Software", "Software\\Quenlin Entertainment",
                           "Software\\Quenlin Entertainment\\Deep",
                           "Software\\Quenlin Entertainment\\Deep\\Er",
                           "Software\\Quenlin Entertainment\\Deep\\Er\\Est"}) {
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, path)) << path;
  }
}

// The first writer fixes the spelling of a key or value; later calls find it under any case and
// leave the spelling alone. The enumeration is what proves it, since a lookup would succeed with
// either spelling.
TEST_F(KRegTest, NamesAreCaseBlindAndKeepTheirCase) {
  ASSERT_EQ(KRegSetText("Archives", "VorgathInstall", 0, "C:\\Games\\Vorgath"), 1);
  char text[64];
  ASSERT_EQ(KRegGetText("ARCHIVES", "vorgathinstall", 0, text, sizeof text), 1);
  EXPECT_STREQ(text, "C:\\Games\\Vorgath");
  // Must replace the value written above, not add a second one beside it.
  ASSERT_EQ(KRegSetText("archives", "VORGATHINSTALL", 0, "D:\\Vorgath"), 1);
  PLATHKEY key;
  ASSERT_EQ(
      PlatRegOpenKey(HKEY_LOCAL_MACHINE, "software\\quenlin entertainment", KEY_READ, &key), 1);
  char name[32];
  uint32_t size = sizeof name;
  ASSERT_EQ(PlatRegEnumKey(key, 0, name, &size), 1);
  EXPECT_STREQ(name, "Archives");
  PlatRegCloseKey(key);
  ASSERT_EQ(PlatRegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Quenlin Entertainment\\Archives",
                           KEY_READ, &key),
            1);
  // size is both input and output: the enumeration above left the name's length in it, which would
  // be too small a capacity for the next name.
  size = sizeof name;
  ASSERT_EQ(PlatRegEnumValue(key, 0, name, &size, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(name, "VorgathInstall");
  size = sizeof name;
  // No value at index 1, so the two spellings did not become two values.
  EXPECT_EQ(PlatRegEnumValue(key, 1, name, &size, nullptr, nullptr, nullptr), 0);
  PlatRegCloseKey(key);
  ASSERT_EQ(KRegGetText("Archives", "VorgathInstall", 0, text, sizeof text), 1);
  EXPECT_STREQ(text, "D:\\Vorgath");
}

// Writes through each public setter and compares the type and bytes in the store, so terminators,
// byte order and the handling of missing data are pinned down and not just what the readers make
// of them.
TEST_F(KRegTest, EachWriterStoresItsTypeAndExactBytes) {
  const std::string path = std::string(kMaker) + "Bytes";
  // NULs at the start and inside: a writer that measured its data as a text would store nothing of
  // it.
  const char blob[] = {'\0', '\x01', '\xff', '\0', 'z'};
  const char multi[] = "first\0second\0";  // with the literal's own NUL: two NULs at the end
  struct Case {
    const char *name;
    std::function<int()> write;
    uint32_t type;
    // Numbers are stored low byte first: 0x12345678 becomes 78 56 34 12. A blob of size 0 with a
    // valid pointer stores no bytes, while a null pointer stores a single NUL whatever size comes
    // with it, 50 or 0.
    std::string bytes;
  } cases[] = {
      {"text", [] { return KRegSetText("Bytes", "text", 0, "abc"); }, REG_SZ,
       std::string("abc", 4)},
      {"empty text", [] { return KRegSetText("Bytes", "empty text", 0, ""); }, REG_SZ,
       std::string("", 1)},
      {"number", [] { return KRegSetNumber("Bytes", "number", 0, 0x12345678); }, REG_DWORD,
       std::string("\x78\x56\x34\x12", 4)},
      {"largest number", [] { return KRegSetNumber("Bytes", "largest number", 0, 0xFFFFFFFF); },
       REG_DWORD, std::string(4, '\xff')},
      {"blob", [&] { return KRegSetBlob("Bytes", "blob", 0, blob, sizeof blob); }, REG_BINARY,
       std::string(blob, sizeof blob)},
      {"multi",
       [&] { return KRegSetBlob("Bytes", "multi", KREG_MULTI_STRING, multi, sizeof multi); },
       REG_MULTI_SZ, std::string(multi, sizeof multi)},
      {"empty blob", [&] { return KRegSetBlob("Bytes", "empty blob", 0, blob, 0); }, REG_BINARY,
       ""},
      {"missing data", [] { return KRegSetBlob("Bytes", "missing data", 0, nullptr, 50); },
       REG_BINARY, std::string("", 1)},
      {"missing multi", [] { return KRegSetBlob("Bytes", "missing multi", KREG_MULTI_STRING,
                                                nullptr, 0); },
       REG_MULTI_SZ, std::string("", 1)},
      {"flushed", [] { return KRegSetNumber("Bytes", "flushed", KREG_FLUSH, 9); }, REG_DWORD,
       std::string("\x09\0\0\0", 4)},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(c.write(), 1) << c.name << " " << KErrGetCode();
    Raw raw = ReadRaw(HKEY_LOCAL_MACHINE, path, c.name);
    EXPECT_EQ(raw.error, 0u) << c.name;
    EXPECT_EQ(raw.type, c.type) << c.name;
    EXPECT_EQ(raw.bytes, c.bytes) << c.name;
  }
}

// Stores a value of any type and bytes under the maker root's key "Conv".
void StoreRaw(const char *name, uint32_t type, const std::string &bytes) {
  // The size is that of the string object, so a terminator is stored only if the caller put one
  // in: std::string("abcd", 5) has it, plain "abcd" does not. A failed ASSERT here leaves this
  // helper only; the calling test runs on.
  ASSERT_EQ(KRegStore("Conv", name, 0, type, bytes.data(), (uint32_t)bytes.size()), 1)
      << KErrGetCode();
}

// KRegGetText turns a number into decimal digits, terminates a text and passes other types
// through. A result that does not fit is a failure that leaves an empty text.
TEST_F(KRegTest, GetTextByType) {
  StoreRaw("number", REG_DWORD, std::string("\x2a\0\0\0", 4));
  StoreRaw("largest", REG_DWORD, std::string(4, '\xff'));
  // Only two bytes under a four-byte type: the absent high bytes count as zero, so 01 01 reads as
  // 0x0101, which is 257.
  StoreRaw("short dword", REG_DWORD, std::string("\x01\x01", 2));
  StoreRaw("text", REG_SZ, std::string("abcd", 5));
  StoreRaw("unterminated", REG_SZ, "abcd");
  StoreRaw("binary", REG_BINARY, std::string("\x01\x02\x03", 3));
  struct Case {
    const char *name;
    // The size passed to the call, not that of the buffer below. The largest number needs 11
    // bytes, ten digits and the terminator, so 10 fails. "42" would fit in 3 bytes, but the four
    // bytes of the stored number are not accepted there.
    uint32_t size;
    int result;
    std::string expected;  // the buffer's bytes that matter
    uint32_t error;
  } cases[] = {
      {"number", 16, 1, std::string("42", 3), 0},
      {"largest", 11, 1, std::string("4294967295", 11), 0},
      {"largest", 10, 0, std::string("", 1), ERROR_MORE_DATA},
      {"number", 4, 1, std::string("42", 3), 0},
      {"number", 3, 0, std::string("", 1), ERROR_MORE_DATA},  // smaller than the dword itself
      {"short dword", 16, 1, std::string("257", 4), 0},
      {"text", 16, 1, std::string("abcd", 5), 0},
      {"text", 5, 1, std::string("abcd", 5), 0},
      {"text", 4, 0, std::string("", 1), ERROR_MORE_DATA},
      {"unterminated", 5, 1, std::string("abcd", 5), 0},
      // Other types come as they are, with nothing after them touched.
      {"binary", 8, 1, std::string("\x01\x02\x03#", 4), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.size));
    // Larger than any size in the table; the filling shows what was left alone. The binary row
    // relies on it: its fourth byte must still be '#', so no terminator was added.
    char buffer[32];
    memset(buffer, '#', sizeof buffer);
    KErrSetCode(0);
    EXPECT_EQ(KRegGetText("Conv", c.name, 0, buffer, c.size), c.result);
    // Compares by length, so the terminator counted in expected is checked too.
    EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected);
    if (!c.result) {
      EXPECT_EQ(KErrGetCode(), c.error);
    }
  }
}

// KRegGetString is stricter than KRegGetText: it takes REG_SZ and REG_EXPAND_SZ and refuses every
// other type tried here, numbers included. Any failure must leave an empty, terminated text in the
// buffer.
TEST_F(KRegTest, GetStringTakesOnlyWholeTexts) {
  ScopedEnv dir("KREGDIR", "\\opt\\games\\vorgath");
  // Kept out of the environment, so that "expand unknown" shows a reference without a variable
  // staying in the text as it was written.
  ScopedEnv unset("KREG_NO_SUCH", nullptr);
  StoreRaw("text", REG_SZ, std::string("abcd", 5));
  StoreRaw("unterminated", REG_SZ, "abcd");
  StoreRaw("empty", REG_SZ, std::string("", 1));
  StoreRaw("no bytes", REG_SZ, "");
  // 14 characters stored, 23 once expanded.
  StoreRaw("expand", REG_EXPAND_SZ, std::string("%KREGDIR%\\data", 15));
  // Expansion must work from the stored size, as there is no NUL to stop at.
  StoreRaw("expand unterminated", REG_EXPAND_SZ, "%KREGDIR%");
  StoreRaw("expand unknown", REG_EXPAND_SZ, std::string("%KREG_NO_SUCH%\\x", 17));
  // Reads like a path, yet is refused: the type decides, not the bytes.
  StoreRaw("binary", REG_BINARY, "\\opt\\x");
  StoreRaw("large binary", REG_BINARY, std::string(100, 'b'));
  StoreRaw("dword", REG_DWORD, std::string("\x2a\0\0\0", 4));
  StoreRaw("multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
  StoreRaw("none", REG_NONE, std::string("a", 2));
  // Texts around a path's size: one that fits a path's buffer is expanded from a copy on the
  // stack, a longer one from the end of the caller's buffer, which must then hold the text and
  // its expansion side by side. The longest text of the stack, the shortest of the buffer's end,
  // and two longer ones, of which one grows and one shrinks.
  ScopedEnv shrink("KREG_SHRINK_TO_ONE", "x");  // 20 characters become 1
  // The reference has 9 characters and its value 18, so each expansion with it grows by 9.
  const std::string growRef = "%KREGDIR%", grown = "\\opt\\games\\vorgath";
  const std::string shrinkRef = "%KREG_SHRINK_TO_ONE%";
  // With the reference and the terminator this makes a stored text of exactly PLAT_MAX_PATH bytes;
  // tailPad is one character longer and so just crosses the limit.
  const std::string stackPad(PLAT_MAX_PATH - 1 - growRef.size(), 'p');
  const std::string tailPad(PLAT_MAX_PATH - growRef.size(), 'p');
  const std::string pad(PLAT_MAX_PATH, 'p');
  StoreRaw("stack most", REG_EXPAND_SZ, std::string(stackPad + growRef + '\0'));
  StoreRaw("tail least", REG_EXPAND_SZ, std::string(tailPad + growRef + '\0'));
  StoreRaw("grows", REG_EXPAND_SZ, std::string(pad + growRef + '\0'));
  StoreRaw("shrinks", REG_EXPAND_SZ, std::string(shrinkRef + pad + '\0'));
  // These strings need names of their own: the table below keeps pointers from c_str(), which
  // would dangle if they pointed into temporaries.
  const std::string stackText = stackPad + grown, tailText = tailPad + grown;
  const std::string grownText = pad + grown, shrunkText = "x" + pad;
  // Bytes with the terminator.
  auto bytes = [](const std::string &text) { return (uint32_t)text.size() + 1; };
  // For "grows" the stored text takes PLAT_MAX_PATH + 10 bytes and its expansion PLAT_MAX_PATH +
  // 19, so the smallest buffer that works is 2 * PLAT_MAX_PATH + 29 bytes; the table tries that
  // size and one byte less.
  const uint32_t tailIn = bytes(tailPad + growRef), growIn = bytes(pad + growRef);
  const uint32_t shrinkIn = bytes(shrinkRef + pad);
  // The rows mostly come in pairs around a limit. "expand" stores 14 characters and expands to 23,
  // so 24 bytes are enough and 23 are not, and this short text needs no extra room for its stored
  // form.
  struct Case {
    const char *name;
    uint32_t size;
    uint32_t error;  // 0: read
    const char *text;
  } cases[] = {
      {"text", 16, 0, "abcd"},
      {"text", 5, 0, "abcd"},
      {"text", 4, ERROR_MORE_DATA, ""},
      {"unterminated", 5, 0, "abcd"},
      {"empty", 1, 0, ""},
      {"no bytes", 1, 0, ""},
      {"expand", 32, 0, "\\opt\\games\\vorgath\\data"},
      {"expand", 24, 0, "\\opt\\games\\vorgath\\data"},
      {"expand", 23, ERROR_MORE_DATA, ""},  // the stored text fits, its expansion does not
      {"expand", 14, ERROR_MORE_DATA, ""},  // nor does the stored text
      {"expand unterminated", 32, 0, "\\opt\\games\\vorgath"},
      {"expand unknown", 32, 0, "%KREG_NO_SUCH%\\x"},
      {"binary", 32, ERROR_INVALID_DATA, ""},
      {"large binary", 16, ERROR_INVALID_DATA, ""},  // refused for its type, not its size
      {"dword", 32, ERROR_INVALID_DATA, ""},
      {"multi", 32, ERROR_INVALID_DATA, ""},
      {"none", 32, ERROR_INVALID_DATA, ""},
      {"missing", 32, ERROR_FILE_NOT_FOUND, ""},
      {"stack most", bytes(stackText), 0, stackText.c_str()},
      {"stack most", bytes(stackText) - 1, ERROR_MORE_DATA, ""},
      {"tail least", tailIn + bytes(tailText), 0, tailText.c_str()},
      {"tail least", tailIn + bytes(tailText) - 1, ERROR_MORE_DATA, ""},
      {"grows", growIn + bytes(grownText), 0, grownText.c_str()},
      {"grows", growIn + bytes(grownText) - 1, ERROR_MORE_DATA, ""},
      {"grows", bytes(grownText), ERROR_MORE_DATA, ""},  // the expansion fits, not beside the text
      {"grows", growIn, ERROR_MORE_DATA, ""},            // the text fits, its expansion does not
      {"shrinks", shrinkIn + bytes(shrunkText), 0, shrunkText.c_str()},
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
    // An ASSERT, because the comparison after it would read past the buffer if no terminator lay
    // within size.
    ASSERT_NE(memchr(buffer.get(), '\0', c.size), nullptr);
    EXPECT_STREQ(buffer.get(), c.text);
  }
}

// KRegGetNumber takes a number as it is and parses a text by its prefix: 0x is hexadecimal, a
// leading 0 octal. Any other type succeeds without touching the caller's number.
TEST_F(KRegTest, GetNumberByType) {
  struct Case {
    const char *what;
    uint32_t type;
    std::string bytes;
    // 31337 is what the variable holds before the call, so in the binary and multi rows it means
    // "not written". The dword's bytes 10 27 00 00 are 0x2710, which is 10000.
    uint32_t expected;
  } cases[] = {
      {"dword", REG_DWORD, std::string("\x10\x27\0\0", 4), 10000},
      {"hex text", REG_SZ, std::string("0x10", 5), 16},
      {"octal text", REG_SZ, std::string("010", 4), 8},
      {"decimal text", REG_SZ, std::string("1234", 5), 1234},
      {"text with a tail", REG_SZ, std::string("77 apples", 10), 77},
      {"text without digits", REG_SZ, std::string("none", 5), 0},
      {"empty text", REG_SZ, std::string("", 1), 0},
      {"text of no bytes", REG_SZ, "", 0},
      {"unterminated text", REG_SZ, "4096", 4096},
      {"binary stays", REG_BINARY, std::string("\x05\0\0\0", 4), 31337},
      {"multi stays", REG_MULTI_SZ, std::string("7\0\0", 3), 31337},
  };
  for (const Case &c : cases) {
    // The row's description doubles as the value's name, so every row has a value of its own.
    StoreRaw(c.what, c.type, c.bytes);
    uint32_t number = 31337;
    EXPECT_EQ(KRegGetNumber("Conv", c.what, 0, &number), 1) << c.what;
    EXPECT_EQ(number, c.expected) << c.what;
  }
  // The number is read through a 256-byte buffer: a longer text is a failure, not a cut.
  StoreRaw("long text", REG_SZ, std::string(300, '1'));
  uint32_t number = 3;
  EXPECT_EQ(KRegGetNumber("Conv", "long text", 0, &number), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_MORE_DATA);
  // A failed read keeps the caller's number, so a default set beforehand survives.
  EXPECT_EQ(number, 3u);
  // 255 digits and the terminator fill the 256 bytes exactly, the longest terminated text that is
  // still read.
  StoreRaw("fits", REG_SZ, std::string(255, '0') + '\0');
  EXPECT_EQ(KRegGetNumber("Conv", "fits", 0, &number), 1);
  EXPECT_EQ(number, 0u);
}

// Covers white space, one optional sign, the base prefix and the stop at the first character that
// is no digit of the base. Values past 32 bits become 0xFFFFFFFF on every platform, also where
// unsigned long has 64 bits.
TEST_F(KRegTest, TextToNumberActsLikeA32BitStrtoul) {
  struct Case {
    // A std::string and not a char pointer, so that the last row can carry a NUL in the middle;
    // parsing stops there and gives 12.
    std::string text;
    // A minus wraps around: -5 is 2^32 - 5, or 0xFFFFFFFB. Overflow is settled before the sign, so
    // "-4294967296" gives 0xFFFFFFFF too. Octal 037777777777 is the largest value that fits and
    // 040000000000 is one more. Leading zeros are no overflow, however many: the long row is octal
    // 12, which is 10.
    uint32_t expected;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"7", 7},
      {"0x10", 16},
      {"0X1f", 31},
      {"0xABCDEF", 0xABCDEF},
      {"010", 8},
      {"0777", 511},
      {"08", 0},  // 8 is no octal digit: the number is the leading 0
      {"09x", 0},
      {"0x", 0},
      {"0xg", 0},
      {"x10", 0},
      {"12abc", 12},
      {"abc", 0},
      {"  42", 42},
      {"\t\n\v\f\r 9", 9},
      {"+5", 5},
      {"-1", 0xFFFFFFFF},
      {"-5", 0xFFFFFFFB},
      {"-0x10", 0xFFFFFFF0},
      {"+-5", 0},
      {"- 5", 0},
      {"+", 0},
      {"4294967295", 0xFFFFFFFF},
      {"4294967296", 0xFFFFFFFF},
      {"99999999999999999999", 0xFFFFFFFF},
      {"-4294967296", 0xFFFFFFFF},
      {"0xFFFFFFFF", 0xFFFFFFFF},
      {"0x100000000", 0xFFFFFFFF},
      {"037777777777", 0xFFFFFFFF},
      {"040000000000", 0xFFFFFFFF},
      {"0000000000000000000012", 10},
      {std::string("12\0" "34", 5), 12},
  };
  for (const Case &c : cases) {
    // An exact-size heap copy with no terminator: a read past the bytes trips the sanitizer.
    char *copy = new char[c.text.size() + 1];
    memcpy(copy, c.text.data(), c.text.size());
    EXPECT_EQ(KRegTextToNumber(copy, (uint32_t)c.text.size()), c.expected) << c.text;
    delete[] copy;
  }
  // The length ends the text even where more digits follow. "0x1F" cut to 2 leaves a prefix
  // without a digit and gives the leading 0; cut to 3 it is "0x1" and gives 1. "-1" cut to 1 is a
  // lone sign, so 0.
  struct Bounded {
    const char *text;
    uint32_t length;
    uint32_t expected;
  } bounded[] = {
      {"12345", 2, 12}, {"0x1F", 2, 0}, {"0x1F", 3, 1}, {"  7", 2, 0}, {"-1", 1, 0}, {"9", 0, 0},
  };
  for (const Bounded &b : bounded) {
    EXPECT_EQ(KRegTextToNumber(b.text, b.length), b.expected) << b.text << " / " << b.length;
  }
  // With length 0 the pointer must not be read.
  EXPECT_EQ(KRegTextToNumber(nullptr, 0), 0u);
}

// A missing key, a missing value in a key that exists and a missing key below an existing one all
// give the same code, so callers cannot tell them apart.
TEST_F(KRegTest, MissingKeysAndValuesAreFileNotFound) {
  ASSERT_EQ(KRegSetNumber("Present", "here", 0, 1), 1);
  struct Case {
    const char *keyPath;
    const char *valueName;
  } cases[] = {{"Absent", "here"}, {"Present", "absent"}, {"Present\\Deeper", "here"}};
  for (const Case &c : cases) {
    // Starts out filled to show the difference between the readers: a failed text read empties the
    // buffer, while a failed number read leaves the number alone.
    char text[8] = "unset";
    uint32_t number = 77;
    KErrSetCode(0);
    EXPECT_EQ(KRegGetText(c.keyPath, c.valueName, 0, text, sizeof text), 0);
    EXPECT_EQ(KErrGetCode(), ERROR_FILE_NOT_FOUND) << c.keyPath << " " << c.valueName;
    EXPECT_STREQ(text, "");
    KErrSetCode(0);
    EXPECT_EQ(KRegGetNumber(c.keyPath, c.valueName, 0, &number), 0);
    EXPECT_EQ(KErrGetCode(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(number, 77u);
  }
  // The other hive was never written.
  uint32_t number = 0;
  EXPECT_EQ(KRegGetNumber("Present", "here", KREG_CURRENT_USER, &number), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_FILE_NOT_FOUND);
  // The failed read from the user's hive made no keys there either.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software"));
}

// Tried twice: first with no registry at all, which reading must not bring into being, then with a
// store that exists but lacks the key.
TEST_F(KRegTest, ReadingCreatesNothing) {
  char text[8];
  uint32_t number = 0;
  EXPECT_EQ(KRegGetText("Archives", "VorgathInstall", 0, text, sizeof text), 0);
  EXPECT_EQ(KRegGetNumber("Internal", "Debug Memory", KREG_CURRENT_USER, &number), 0);
  EXPECT_FALSE(registry_.Exists());
  // Creates the maker's root, so that the next read could add "Archives" below it if it opened
  // keys for writing.
  ASSERT_EQ(KRegSetNumber("Other", "n", 0, 1), 1);
  EXPECT_EQ(KRegGetText("Archives", "VorgathInstall", 0, text, sizeof text), 0);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kMaker) + "Archives"));
}

// KRegQuery hands back the stored bytes without conversion and reports the value's size even when
// the buffer is too small, so a caller can ask, make room and ask again.
TEST_F(KRegTest, QueryGivesTheNeededSizeForASmallBuffer) {
  ASSERT_EQ(KRegSetText("Sized", "v", 0, "twelve chars"), 1);
  char buffer[16];
  memset(buffer, '#', sizeof buffer);
  // Start at 9 so that the zeros expected after the query for a missing key must have been written
  // by the call.
  uint32_t type = 9, returned = 9;
  EXPECT_EQ(KRegQuery("Sized", "v", 0, &type, buffer, 12, &returned), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_MORE_DATA);
  // Twelve characters and the terminator, one byte more than the 12 offered.
  EXPECT_EQ(returned, 13u);
  // A value that does not fit leaves the whole buffer untouched, with no partial copy.
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
  EXPECT_EQ(KRegQuery("Sized", "v", 0, &type, buffer, 13, &returned), 1);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(returned, 13u);
  EXPECT_STREQ(buffer, "twelve chars");
  // A null buffer of size 0 asks for the size alone and succeeds, whereas the small buffer above
  // was an error.
  EXPECT_EQ(KRegQuery("Sized", "v", 0, &type, nullptr, 0, &returned), 1);
  EXPECT_EQ(returned, 13u);
  EXPECT_EQ(KRegQuery("Missing", "v", 0, &type, buffer, 13, &returned), 0);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(type, 0u);
}

TEST_F(KRegTest, AnOverLongKeyPathIsCutAt259Characters) {
  // Components of 20 characters, so that the cut falls inside one and no component is too long.
  std::string keyPath;
  // 12 components of 20 characters with 11 separators make 251 characters, or 282 behind the 31 of
  // kMaker. The cut at 259 keeps 228 of the key path: ten components with their separators take
  // 210, and 18 characters remain of the eleventh, "component-10-abcde".
  for (int i = 0; i < 12; ++i) {
    if (i) keyPath += '\\';
    keyPath += "component-" + std::string(2 - std::to_string(i).size(), '0') + std::to_string(i) +
               "-abcdefg";
  }
  const std::string full = std::string(kMaker) + keyPath;
  // Guards the test itself: with a shorter root nothing would be cut and the checks below would
  // mean little.
  ASSERT_GT(full.size(), 259u);
  const std::string cut = full.substr(0, 259);
  char built[KREG_PATH_SIZE];
  EXPECT_EQ(KRegFullKeyPath(keyPath.c_str(), 0, built), 259u);
  EXPECT_EQ(std::string(built), cut);

  // The cut is silent: the write succeeds and lands in the key with the shortened name. Reading
  // works because it cuts the same path in the same way, which also means that long paths with the
  // same first 259 characters share one key.
  ASSERT_EQ(KRegSetText(keyPath.c_str(), "v", 0, "cut"), 1) << KErrGetCode();
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, cut));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, full));
  char text[8];
  ASSERT_EQ(KRegGetText(keyPath.c_str(), "v", 0, text, sizeof text), 1);
  EXPECT_STREQ(text, "cut");
  // A path of exactly 259 characters is kept whole.
  const std::string exact = full.substr(strlen(kMaker), 259 - strlen(kMaker));
  // Same length and text as the cut path, but now nothing is dropped: 259 is the longest path
  // kept, not the first one cut.
  EXPECT_EQ(KRegFullKeyPath(exact.c_str(), 0, built), 259u);
  EXPECT_EQ(std::string(built), cut);
}

}  // namespace
