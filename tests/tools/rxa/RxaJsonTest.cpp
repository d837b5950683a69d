// rxa's JSON writer directly: each string as JSON must write it (the quote, the backslash, every
// control character and DEL escaped; UTF-8 kept; a byte outside a valid sequence as U+FFFD with
// the name's bytes beside it in hex), the commas of nested members, and every document read
// back by a reader apart from the writer.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/JsonReader.h"
#include "tools/rxa/RxaJson.h"

namespace {

TEST(RxaJson, StringsAreEscapedAsJsonRequires) {
  struct CASE {
    const char *what;
    std::string text, quoted;
    bool valid;  // valid UTF-8
  } cases[] = {
      {"plain", "Data\\Maps\\North.map", "\"Data\\\\Maps\\\\North.map\"", true},
      {"a quote", "say \"hi\"", "\"say \\\"hi\\\"\"", true},
      {"the short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", true},
      {"other control characters", std::string("\x01\x1f", 2) + std::string(1, '\0'),
       "\"\\u0001\\u001f\\u0000\"", true},
      {"DEL", "\x7f", "\"\\u007f\"", true},
      {"a slash stays", "a/b", "\"a/b\"", true},
      {"two- to four-byte UTF-8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", true},
      {"a Latin-1 byte", "caf\xe9", "\"caf\\ufffd\"", false},
      {"a stray continuation byte", "\x80x", "\"\\ufffdx\"", false},
      {"a sequence cut short", "a\xe2\x82", "\"a\\ufffd\\ufffd\"", false},
      {"an overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\"", false},
      {"a surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"", false},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RxaJsonQuote(c.text), c.quoted);
    EXPECT_EQ(RxaUtf8Valid(c.text), c.valid);
    JSONVALUE read;
    ASSERT_TRUE(JsonReader::Read(c.quoted, &read));
    if (c.valid) {
      EXPECT_EQ(read.text, c.text) << "a valid text reads back as it was";
    }
  }
}

TEST(RxaJson, NamesThatAreNotUtf8CarryTheirBytes) {
  RXAJSON json;
  RxaJsonBeginObject(&json);
  RxaJsonName(&json, "name", "caf\xe9\\a");
  RxaJsonName(&json, "other", "caf\xc3\xa9");
  RxaJsonEndObject(&json);
  EXPECT_EQ(json.text, "{\"name\":\"caf\\ufffd\\\\a\",\"name_hex\":\"636166e95c61\","
                       "\"other\":\"caf\xc3\xa9\"}");
  JSONVALUE read;
  ASSERT_TRUE(JsonReader::Read(json.text, &read));
  ASSERT_NE(read.Get("name_hex"), nullptr);
  EXPECT_EQ(read.Get("other_hex"), nullptr);
}

TEST(RxaJson, MembersAndItemsAreSeparatedAtEveryDepth) {
  RXAJSON json;
  RxaJsonBeginObject(&json);
  RxaJsonKey(&json, "empty");
  RxaJsonBeginArray(&json);
  RxaJsonEndArray(&json);
  RxaJsonKey(&json, "list");
  RxaJsonBeginArray(&json);
  RxaJsonNumber(&json, 0);
  RxaJsonNumber(&json, 4294967295u);
  RxaJsonBeginObject(&json);
  RxaJsonPutBool(&json, "yes", true);
  RxaJsonPutBool(&json, "no", false);
  RxaJsonEndObject(&json);
  RxaJsonBeginObject(&json);
  RxaJsonEndObject(&json);
  RxaJsonNull(&json);
  RxaJsonEndArray(&json);
  RxaJsonPutString(&json, "last", "x");
  RxaJsonEndObject(&json);
  EXPECT_EQ(json.text, "{\"empty\":[],\"list\":[0,4294967295,{\"yes\":true,\"no\":false},{},"
                       "null],\"last\":\"x\"}");
  JSONVALUE read;
  ASSERT_TRUE(JsonReader::Read(json.text, &read));
  ASSERT_NE(read.Get("list"), nullptr);
  EXPECT_EQ(read.Get("list")->items.size(), 5u);
  EXPECT_EQ(read.Get("list")->items[1].number, 4294967295u);
}

// The reader refuses what is not JSON, so that a test that reads rxa's output through it
// would catch a writer that wrote such a thing.
TEST(RxaJson, TheTestsReaderRefusesWhatIsNotJson) {
  const char *const faulty[] = {
      "{\"a\":1,}", "[1 2]", "{'a':1}", "\"tab\there\"", "\"\\x41\"", "\"\\ud800\"",
      "\"caf\xe9\"", "01", "1.5", "-1", "{\"a\"}", "[", "{} {}", "nul",
  };
  for (const char *text : faulty) {
    JSONVALUE read;
    EXPECT_FALSE(JsonReader::Read(text, &read)) << text;
  }
  JSONVALUE read;
  EXPECT_TRUE(JsonReader::Read(" {\"a\":[true,null,\"\\ud83d\\ude00\"]}\n", &read));
  EXPECT_EQ(read.Get("a")->items[2].text, "\xf0\x9f\x98\x80");
}

}  // namespace
