// The Linux backend's message lookup, which reads the table itself: the layout built here and
// read back through the resource table, damaged tables, small buffers, the flags, escapes, and
// the system texts from the C library.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatError.h"
#include "platform/PlatMessage.h"
#include "platform/PlatResource.h"
#include "tests/platform/PlatMessageFixture.h"
#include "ScopedEnv.h"

namespace {

// Message tables are built byte by byte here and read back, either straight from the bytes with
// PlatMessageTableFind or through an installed resource table with PlatMessageFormat. BuildTable
// makes the well-formed table, damage cases alter a copy of it, and Exact puts the bytes in a
// block without slack. The fixture owns what it installs and takes the table out again after each
// test. Tests that check the last error set it to 0 before most calls, so that a code left by an
// earlier lookup is not mistaken for a new one.
typedef std::vector<unsigned char> BYTES;

// Stores the low 16 bits with the low byte first. The vector grows with zeros when the place lies
// past its end and never shrinks, so fields can be filled in whatever order suits the builder.
void Put16(BYTES *out, size_t at, uint32_t value) {
  if (out->size() < at + 2) out->resize(at + 2, 0);
  (*out)[at] = static_cast<unsigned char>(value);
  (*out)[at + 1] = static_cast<unsigned char>(value >> 8);
}

// The low half goes first, so 0x80000000 is stored as 00 00 00 80.
void Put32(BYTES *out, size_t at, uint32_t value) {
  Put16(out, at, value & 0xFFFF);
  Put16(out, at + 2, value >> 16);
}

// Lays sorted messages out the way the published layout has it, written here from the layout's
// description rather than taken from the build tool, so that the two check each other.
BYTES BuildTable(const std::vector<MESSAGE> &messages) {
  std::vector<std::pair<size_t, size_t>> blocks;  // first and one past the last message
  for (size_t i = 0; i < messages.size(); ++i) {
    // A block covers consecutive ids, so a gap starts a new one: kSample gives 1 to 3, 10,
    // 0x80000000 and 0xFFFFFFFF, four blocks in all. The test for i == 0 also makes sure that
    // blocks.back() has an element to return.
    if (i == 0 || messages[i].id != messages[i - 1].id + 1) blocks.push_back({i, i});
    blocks.back().second = i + 1;
  }
  BYTES out;
  Put32(&out, 0, static_cast<uint32_t>(blocks.size()));
  // Entries begin after the 4-byte count and the 12-byte block headers; with the four blocks of
  // kSample that is 4 + 48 = 52.
  size_t entry = 4 + 12 * blocks.size();
  for (size_t b = 0; b < blocks.size(); ++b) {
    // A block header holds the lowest id, the highest id and the offset of the block's first
    // entry, counted from the start of the table.
    Put32(&out, 4 + 12 * b, messages[blocks[b].first].id);
    Put32(&out, 8 + 12 * b, messages[blocks[b].second - 1].id);
    Put32(&out, 12 + 12 * b, static_cast<uint32_t>(entry));
    for (size_t i = blocks[b].first; i < blocks[b].second; ++i) {
      // An entry is its 4-byte header, the text and a terminator, rounded up to a multiple of 4.
      // "one\r\n" gives 4 + 5 + 1 = 10, rounded to 12; "three\r\n" fills its 12 bytes exactly.
      size_t length = (4 + messages[i].text.size() + 1 + 3) & ~size_t{3};
      Put16(&out, entry, static_cast<uint32_t>(length));
      // Zero marks narrow text; the damage cases put 1 here to mark wide text, which the reader
      // refuses.
      Put16(&out, entry + 2, 0);
      // Growing with zeros supplies the terminator and the padding, so just the text itself is
      // copied.
      out.resize(entry + length, 0);
      memcpy(&out[entry + 4], messages[i].text.data(), messages[i].text.size());
      // Entries carry no id: the reader has to walk from the block's first entry by these lengths,
      // so a wrong length spoils the way to the later ones.
      entry += length;
    }
  }
  return out;
}

// Bytes in a heap block of exactly their size, so that a read past the end is caught by the
// address sanitizer rather than landing in a vector's spare capacity.
struct EXACTBYTES {
  std::unique_ptr<unsigned char[]> data;
  uint32_t size;
};

// A size below that of bytes cuts the table short, which is how the truncated damage cases are
// made.
EXACTBYTES Exact(const BYTES &bytes, size_t size) {
  EXACTBYTES exact{std::unique_ptr<unsigned char[]>(new unsigned char[size]),
                   static_cast<uint32_t>(size)};
  memcpy(exact.data.get(), bytes.data(), std::min(size, bytes.size()));
  return exact;
}

// Besides a run and a lone id, the sample has ids with the top bit set, up to the largest 32-bit
// value, so a signed comparison of ids would go wrong.
const std::vector<MESSAGE> kSample = {
    {1, "one\r\n"},          {2, "two\r\n"},           {3, "three\r\n"},
    {10, "ten\r\n"},         {0x80000000, "high\r\n"}, {0xFFFFFFFF, "last\r\n"},
};

const unsigned char kDialogBytes[] = "dialog";

// Installs a resource table holding one message table (and a dialog beside it), the messages
// in English (United States), for the length of a test.
class PlatMessageTest : public ::testing::Test {
 protected:
  // The installed entries hold plain pointers into bytes_, so the table is taken out while the
  // fixture's members still exist.
  void TearDown() override { PlatResourceSetTable(nullptr); }

  // A test may call this repeatedly. Replacing bytes_ frees the previous block, so the entries are
  // refilled and the table set again before any further lookup.
  void Install(const BYTES &table, uint16_t language = PLAT_LANG_ENGLISH_US) {
    bytes_ = Exact(table, table.size());
    entries_[0] = {PLAT_RT_DIALOG, 113, 0x0409, nullptr, nullptr, kDialogBytes, 6};
    entries_[1] = {PLAT_RT_MESSAGETABLE, PLAT_MESSAGE_TABLE_NAME, language, nullptr, nullptr,
                   bytes_.data.get(), bytes_.size};
    table_ = {entries_, 2};
    PlatResourceSetTable(&table_);
  }

  // The dialog stays, so a lookup finds a resource table that lacks the message type, not a
  // missing resource table.
  void InstallWithoutMessages() {
    entries_[0] = {PLAT_RT_DIALOG, 113, 0x0409, nullptr, nullptr, kDialogBytes, 6};
    table_ = {entries_, 1};
    PlatResourceSetTable(&table_);
  }

  // System texts are compared with strerror, so the tests do not depend on the locale set on the
  // machine.
  ScopedEnv locale_{"LC_ALL", "C"};
  EXACTBYTES bytes_;
  PLATRESOURCEENTRY entries_[2] = {};
  PLATRESOURCETABLE table_ = {};
};

TEST_F(PlatMessageTest, ReadsBackEveryMessageOfABuiltTable) {
  Install(BuildTable(kSample));
  for (const MESSAGE &message : kSample) {
    SCOPED_TRACE(message.id);
    uint32_t stored = 0;
    EXPECT_EQ(Format(kModule | kIgnore, message.id, PLAT_LANG_DEFAULT, 256, &stored),
              message.text);
    // The stored count leaves out the terminator.
    EXPECT_EQ(stored, message.text.size());
  }
}

TEST_F(PlatMessageTest, IdsBetweenAndAroundTheBlocksAreMissing) {
  Install(BuildTable(kSample));
  // These ids sit at the edges: below the first block, both ends of the gap from 3 to 10, just
  // after 10, either side of 0x80000000, and just below the last id.
  for (uint32_t id : {0u, 4u, 9u, 11u, 0x7FFFFFFFu, 0x80000001u, 0xFFFFFFFEu}) {
    SCOPED_TRACE(id);
    PlatSetLastError(0);
    EXPECT_EQ(Format(kModule | kIgnore, id), "");
    EXPECT_EQ(PlatGetLastError(), ERROR_MR_MID_NOT_FOUND);
  }
}

TEST_F(PlatMessageTest, AnEmptyTableHasNoMessages) {
  // With no messages the table is a 4-byte count of zero. That is well formed, so the error is a
  // missing message and not invalid data.
  Install(BuildTable({}));
  PlatSetLastError(0);
  EXPECT_EQ(Format(kModule | kIgnore, 1), "");
  EXPECT_EQ(PlatGetLastError(), ERROR_MR_MID_NOT_FOUND);
}

// The base table for the damage cases: one block of ids 1 to 3, the block header at 4, the
// entries at 16, 28 and 40 (12 bytes each), 52 bytes in all.
struct DAMAGECASE {
  const char *what;
  // Runs on a fresh copy of the base table, before any cut given by size.
  std::function<void(BYTES *)> damage;
  size_t size;  // bytes handed to the reader; 0 keeps the table's own size
  uint32_t id;
  uint32_t error;     // 0: the text is found
  const char *text;
};

TEST(PlatMessageTableFind, DamagedTablesFailWithoutReadingOutside) {
  const BYTES base = BuildTable({{1, "one\r\n"}, {2, "two\r\n"}, {3, "three\r\n"}});
  ASSERT_EQ(base.size(), 52u);
  auto none = [](BYTES *) {};
  // The offsets come from the base layout. Byte 30 is the second entry's text kind (28 + 2), byte
  // 22 the third letter of "one" (16 + 4 + 2), and bytes 25 to 27 its terminator and padding.
  // Checks reach as far as the walk does: a table cut at 40 still serves id 1, and a zero length
  // in the first entry spoils id 2.
  const DAMAGECASE cases[] = {
      {"intact", none, 0, 3, 0, "three\r\n"},
      {"shorter than the count", none, 3, 1, ERROR_INVALID_DATA, nullptr},
      {"only the count", none, 4, 1, ERROR_INVALID_DATA, nullptr},
      {"block header cut short", none, 15, 1, ERROR_INVALID_DATA, nullptr},
      {"count beyond the data", [](BYTES *b) { Put32(b, 0, 5); }, 0, 1, ERROR_INVALID_DATA,
       nullptr},
      {"count at its maximum", [](BYTES *b) { Put32(b, 0, 0xFFFFFFFF); }, 0, 1,
       ERROR_INVALID_DATA, nullptr},
      {"zero blocks", [](BYTES *b) { Put32(b, 0, 0); }, 0, 1, ERROR_MR_MID_NOT_FOUND, nullptr},
      {"low id above high id", [](BYTES *b) { Put32(b, 4, 4); }, 0, 1, ERROR_INVALID_DATA,
       nullptr},
      {"entries at the end", [](BYTES *b) { Put32(b, 12, 52); }, 0, 1, ERROR_INVALID_DATA,
       nullptr},
      {"entries far past the end", [](BYTES *b) { Put32(b, 12, 0xFFFFFFFF); }, 0, 1,
       ERROR_INVALID_DATA, nullptr},
      {"entry header cut by the end", [](BYTES *b) { Put32(b, 12, 50); }, 0, 1,
       ERROR_INVALID_DATA, nullptr},
      {"entry of length 0 on the way", [](BYTES *b) { Put16(b, 16, 0); }, 0, 2,
       ERROR_INVALID_DATA, nullptr},
      {"entry shorter than its header", [](BYTES *b) { Put16(b, 16, 2); }, 0, 1,
       ERROR_INVALID_DATA, nullptr},
      {"last entry runs past the end", [](BYTES *b) { Put16(b, 40, 16); }, 0, 3,
       ERROR_INVALID_DATA, nullptr},
      {"entry length at its maximum on the way", [](BYTES *b) { Put16(b, 16, 0xFFFF); }, 0, 3,
       ERROR_INVALID_DATA, nullptr},
      {"table cut inside the last entry", none, 48, 3, ERROR_INVALID_DATA, nullptr},
      {"table cut after an earlier entry", none, 40, 1, 0, "one\r\n"},
      {"wide text", [](BYTES *b) { Put16(b, 30, 1); }, 0, 2, ERROR_INVALID_DATA, nullptr},
      {"wide text beside the one asked for", [](BYTES *b) { Put16(b, 30, 1); }, 0, 3, 0,
       "three\r\n"},
      {"text without its terminator",
       [](BYTES *b) { memset(b->data() + 25, 'x', 3); }, 0, 1, ERROR_INVALID_DATA, nullptr},
      {"terminator early in the entry", [](BYTES *b) { (*b)[22] = 0; }, 0, 1, 0, "on"},
  };
  for (const DAMAGECASE &c : cases) {
    SCOPED_TRACE(c.what);
    BYTES damaged = base;
    c.damage(&damaged);
    EXACTBYTES exact = Exact(damaged, c.size != 0 ? c.size : damaged.size());
    // The stale values show that a failed search clears both outputs instead of leaving them as
    // they were.
    const char *text = "stale";
    uint32_t length = 99;
    PlatSetLastError(0);
    int found = PlatMessageTableFind(exact.data.get(), exact.size, c.id, &text, &length);
    if (c.error == 0) {
      // This check is fatal because a failed search leaves text null, and the string below must
      // not be built from it.
      ASSERT_EQ(found, 1);
      EXPECT_EQ(std::string(text, length), c.text);
    } else {
      EXPECT_EQ(found, 0);
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(PlatGetLastError(), c.error);
    }
  }
}

// A missing table is refused whatever size is given with it, and the outputs are still cleared; a
// missing output pointer is refused as well, even with a readable table.
TEST(PlatMessageTableFind, MissingPointersAreInvalidParameters) {
  const BYTES table = BuildTable({{1, "one\r\n"}});
  const char *text = "stale";
  uint32_t length = 99;
  EXPECT_EQ(PlatMessageTableFind(nullptr, 52, 1, &text, &length), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(PlatMessageTableFind(table.data(), 20, 1, nullptr, &length), 0);
  EXPECT_EQ(PlatMessageTableFind(table.data(), 20, 1, &text, nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PlatMessageTest, ADamagedTableIsAFailureOfItsOwn) {
  BYTES table = BuildTable(kSample);
  // Offset 52 is the entry of id 1, which the search has to step over to reach id 2. Id 2 also has
  // a system text, so the empty result shows that damage does not fall through to the system
  // source the way a missing message does.
  Put16(&table, 4 + 12 * 4, 0);  // the first entry's length
  Install(table);
  PlatSetLastError(0);
  EXPECT_EQ(Format(kModule | kSystem | kIgnore, 2), "");
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_DATA);
}

struct SIZECASE {
  uint32_t size;
  uint32_t stored;
  uint32_t error;
};

TEST_F(PlatMessageTest, TheTextAndItsTerminatorMustFit) {
  Install(BuildTable(kSample));
  // "three\r\n" is 7 bytes and needs 8 with its terminator; a buffer of 7 gets an empty string,
  // not a shortened text.
  const SIZECASE cases[] = {
      {8, 7, 0},
      {7, 0, ERROR_INSUFFICIENT_BUFFER},
      {1, 0, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const SIZECASE &c : cases) {
    SCOPED_TRACE(c.size);
    PlatSetLastError(0);
    uint32_t stored = 99;
    std::string text = Format(kModule | kIgnore, 3, PLAT_LANG_DEFAULT, c.size, &stored);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(text, c.stored != 0 ? "three\r\n" : "");
    if (c.error != 0) {
      EXPECT_EQ(PlatGetLastError(), c.error);
    }
  }

  // With size 0 there is no room even for a terminator, so the buffer must stay untouched; a null
  // buffer with a size is a bad parameter instead.
  char untouched[4] = "abc";
  EXPECT_EQ(PlatMessageFormat(kModule | kIgnore, nullptr, 3, 0, untouched, 0), 0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(PlatMessageFormat(kModule | kIgnore, nullptr, 3, 0, nullptr, 64), 0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PlatMessageTest, RejectsFlagsAndLanguagesItDoesNotServe) {
  Install(BuildTable(kSample));
  ExpectFlagsRejected(1);
}

TEST_F(PlatMessageTest, LanguagesAndModules) {
  Install(BuildTable(kSample));
  EXPECT_EQ(Format(kModule | kIgnore, 1, PLAT_LANG_NEUTRAL), "one\r\n");
  EXPECT_EQ(Format(kModule | kIgnore, 1, PLAT_LANG_ENGLISH_US), "one\r\n");
  PlatSetLastError(0);
  // The table has the message in English alone, and a request for another specific language is not
  // answered with it.
  EXPECT_EQ(Format(kModule | kIgnore, 1, 0x0407), "");
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);

  // A table in another language still serves the neutral request: "any" ends the fallback.
  Install(BuildTable(kSample), 0x0411);
  EXPECT_EQ(Format(kModule | kIgnore, 2, PLAT_LANG_DEFAULT), "two\r\n");

  // The address of a local variable serves as a module handle that is not the program's own. The
  // lookup refuses it and empties the buffer, while PlatModuleSelf gives the same text as null
  // does.
  const char other = 0;
  char buffer[32] = "x";
  PlatSetLastError(0);
  EXPECT_EQ(PlatMessageFormat(kModule | kIgnore, &other, 1, 0, buffer, sizeof buffer), 0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(PlatMessageFormat(kModule | kIgnore, PlatModuleSelf(), 1, 0, buffer, sizeof buffer),
            5u);
}

TEST_F(PlatMessageTest, WithBothSourcesTheTableComesFirst) {
  Install(BuildTable({{2, "two from the table\r\n"}}));
  EXPECT_EQ(Format(kModule | kSystem | kIgnore, 2), "two from the table\r\n");
  // Id 5 is not in the table, so the search goes on to the system text, which for that number is
  // the one of EACCES.
  EXPECT_EQ(Format(kModule | kSystem | kIgnore, 5), std::string(strerror(EACCES)) + "\r\n");

  InstallWithoutMessages();
  PlatSetLastError(0);
  EXPECT_EQ(Format(kModule | kIgnore, 2), "");
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  // Where the system source is allowed too, a missing message type is no failure; the search moves
  // on to the system text.
  EXPECT_EQ(Format(kModule | kSystem | kIgnore, 2), std::string(strerror(ENOENT)) + "\r\n");
  PlatSetLastError(0);
  EXPECT_EQ(Format(kModule | kSystem | kIgnore, 0x12345678), "");
  // When both sources come up empty the error is that of a missing message, even though the
  // message type is missing as well.
  EXPECT_EQ(PlatGetLastError(), ERROR_MR_MID_NOT_FOUND);
}

struct ESCAPECASE {
  const char *text;
  const char *expanded;  // null: fails with 87
};

// "%0" ends the text, a lone percent sign at the end stays, and an unknown letter loses its
// percent sign. A percent sign with a digit from 1 up asks for an insert, and since there are none
// to give, the whole lookup fails.
TEST_F(PlatMessageTest, EscapesAreExpandedUnlessInsertsAreIgnored) {
  const ESCAPECASE cases[] = {
      {"a%nb", "a\r\nb"},  {"100%%", "100%"},    {"x%ty", "x\ty"},    {"x%ry", "x\ry"},
      {"cut%0here", "cut"}, {"stop%.", "stop."}, {"yes%!", "yes!"},   {"a% b", "a b"},
      {"end%", "end%"},     {"%q", "q"},         {"no escape", "no escape"},
      {"%1 is here", nullptr}, {"x%99", nullptr},
  };
  for (const ESCAPECASE &c : cases) {
    SCOPED_TRACE(c.text);
    Install(BuildTable({{7, c.text}}));
    // With inserts ignored the escapes come back exactly as stored, including those that fail to
    // expand below.
    EXPECT_EQ(Format(kModule | kIgnore, 7), c.text);
    PlatSetLastError(0);
    EXPECT_EQ(Format(kModule, 7), c.expanded != nullptr ? c.expanded : "");
    if (c.expanded == nullptr) {
      EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
    }
  }

  // The expanded length, not the stored one, must fit.
  Install(BuildTable({{7, "a%nb"}}));
  PlatSetLastError(0);
  // "a%nb" expands to a, CR, LF and b: four bytes, five with the terminator.
  EXPECT_EQ(Format(kModule, 7, PLAT_LANG_DEFAULT, 4), "");
  EXPECT_EQ(PlatGetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(Format(kModule, 7, PLAT_LANG_DEFAULT, 5), "a\r\nb");
}

struct ERRNOCASE {
  uint32_t code;
  int errnoValue;
};

TEST_F(PlatMessageTest, SystemTextsOfErrnoCodesComeFromTheCLibrary) {
  const ERRNOCASE cases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
      {ERROR_INVALID_PARAMETER, EINVAL},
      {ERROR_DISK_FULL, ENOSPC},
  };
  for (const ERRNOCASE &c : cases) {
    SCOPED_TRACE(c.code);
    // strerror may reuse its buffer, so its text is copied into a string before the lookup runs.
    std::string expected = std::string(strerror(c.errnoValue)) + "\r\n";
    EXPECT_EQ(Format(kSystem | kIgnore, c.code), expected);
    EXPECT_EQ(Format(kSystem | kIgnore, c.code, PLAT_LANG_ENGLISH_US), expected);
  }
}

TEST_F(PlatMessageTest, SystemTextsOfOtherCodesAreSentences) {
  for (uint32_t code : {ERROR_SUCCESS, ERROR_PATH_NOT_FOUND, ERROR_INVALID_DATA,
                        ERROR_MR_MID_NOT_FOUND, ERROR_INTERNAL_ERROR, ERROR_BADDB,
                        ERROR_RESOURCE_DATA_NOT_FOUND, ERROR_RESOURCE_LANG_NOT_FOUND}) {
    SCOPED_TRACE(code);
    // This test is about codes without an errno value; one that gains a mapping belongs with the
    // errno cases above, whose texts need not end in a full stop.
    ASSERT_EQ(PlatErrorToErrno(code), 0);
    std::string text = Format(kSystem | kIgnore, code);
    // Fatal, because the subtraction below would wrap around on a shorter text.
    ASSERT_GT(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), ".\r\n");
  }
  // Two codes must give different texts, so a single catch-all sentence for unmapped codes would
  // not pass.
  EXPECT_NE(Format(kSystem | kIgnore, ERROR_PATH_NOT_FOUND),
            Format(kSystem | kIgnore, ERROR_INVALID_DATA));
}

// Every number that the platform defines has a system text, so one added to PlatError.h without
// a sentence shows up here.
TEST_F(PlatMessageTest, EveryDefinedErrorNumberHasASystemText) {
  // The header is found from this source file's own path, so the path must contain "/tests/" and
  // the source tree must be readable where the test runs.
  std::string header = __FILE__;
  header = header.substr(0, header.rfind("/tests/")) + "/platform/PlatError.h";
  std::ifstream in(header);
  ASSERT_TRUE(in.good()) << header;
  const std::string prefix = "constexpr uint32_t ";
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    // Just the lines that begin with exactly this prefix are read; a number declared in another
    // form or indented is passed over.
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    size_t equals = line.find(" = ");
    ASSERT_NE(equals, std::string::npos) << line;
    std::string name = line.substr(prefix.size(), equals - prefix.size());
    // Base 0 accepts both decimal and 0x numbers, and parsing stops at the first character that is
    // not a digit, such as a suffix or the semicolon.
    uint32_t code = static_cast<uint32_t>(strtoul(line.c_str() + equals + 3, nullptr, 0));
    SCOPED_TRACE(name);
    std::string text = Format(kSystem | kIgnore, code);
    ASSERT_GT(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    ++seen;
  }
  // Without this the test would pass with nothing checked if the header's declarations changed
  // their form.
  EXPECT_GT(seen, 0);
}

TEST_F(PlatMessageTest, SystemTextFailures) {
  // Codes are looked up whole: 0x80070002 has 2 in its low half but does not get the text of error
  // 2.
  for (uint32_t code : {9999u, 0xDEADBEEFu, 0x80070002u, 0x85100081u}) {
    SCOPED_TRACE(code);
    PlatSetLastError(0);
    EXPECT_EQ(Format(kSystem | kIgnore, code), "");
    EXPECT_EQ(PlatGetLastError(), ERROR_MR_MID_NOT_FOUND);
  }

  PlatSetLastError(0);
  // Under the C locale this language is refused; the next test accepts the same id once the locale
  // names Japanese.
  EXPECT_EQ(Format(kSystem | kIgnore, ERROR_FILE_NOT_FOUND, 0x0411), "");
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);

  std::string full = std::string(strerror(ENOENT)) + "\r\n";
  uint32_t size = static_cast<uint32_t>(full.size());
  PlatSetLastError(0);
  // A buffer of exactly the text's length lacks the byte for the terminator, so one more is
  // needed.
  EXPECT_EQ(Format(kSystem | kIgnore, ERROR_FILE_NOT_FOUND, PLAT_LANG_DEFAULT, size), "");
  EXPECT_EQ(PlatGetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(Format(kSystem | kIgnore, ERROR_FILE_NOT_FOUND, PLAT_LANG_DEFAULT, size + 1), full);
}

// A user whose locale the system does not have still gets the untranslated texts, and the
// user's own language id is accepted as well as the neutral one.
TEST_F(PlatMessageTest, AMissingLocaleFallsBackToTheUntranslatedTexts) {
  // Overrides the fixture's C locale for the rest of the test.
  ScopedEnv locale("LC_ALL", "xx_YY.UTF-8");
  std::string expected = std::string(strerror(ENOENT)) + "\r\n";
  EXPECT_EQ(Format(kSystem | kIgnore, ERROR_FILE_NOT_FOUND), expected);
  ScopedEnv onlyJapanese("LC_ALL", "ja_JP.UTF-8");
  std::string text = Format(kSystem | kIgnore, ERROR_FILE_NOT_FOUND, 0x0411);
  // The wording depends on whether the machine has the Japanese locale, so just the line end is
  // checked.
  ASSERT_GT(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

}  // namespace
