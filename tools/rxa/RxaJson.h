// The JSON that `rxa show`, `list` and `info` print with --json, for scripts: one document per
// command, written into a string by free calls that keep the commas and nesting right, so that
// a command only says what comes next. Strings are escaped as JSON requires (the quote, the
// backslash and every control character, DEL too, as \uXXXX or its short form); numbers are
// unsigned integers.
//
// Names come from archives, scripts and the command line and are bytes, not always UTF-8.
// The rule: a text that is valid UTF-8 is written as it is; in one that is not, each byte that
// is not part of a valid sequence becomes U+FFFD, and RxaJsonName adds a member KEY_hex beside it
// with every byte of the text in lower-case hex, so that a script can still tell two such names
// apart and get the bytes back. The manual page's schema names the members.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct RXAJSON {
  std::string text;          // the document so far
  std::vector<bool> filled;  // for each open object or array: whether it has a member yet
  bool keyed = false;        // a key was written and waits for its value
};

// Opens and closes an object or an array, as a value (of a key, in an array, or the document).
void RxaJsonBeginObject(RXAJSON *json);
void RxaJsonEndObject(RXAJSON *json);
void RxaJsonBeginArray(RXAJSON *json);
void RxaJsonEndArray(RXAJSON *json);

// The key of an object's next member; its value comes with the next call.
void RxaJsonKey(RXAJSON *json, const char *key);

// Values.
void RxaJsonString(RXAJSON *json, const std::string &value);
void RxaJsonNumber(RXAJSON *json, uint64_t value);
void RxaJsonBool(RXAJSON *json, bool value);
void RxaJsonNull(RXAJSON *json);

// An object's member in one call: the key and its value.
void RxaJsonPutString(RXAJSON *json, const char *key, const std::string &value);
void RxaJsonPutNumber(RXAJSON *json, const char *key, uint64_t value);
void RxaJsonPutBool(RXAJSON *json, const char *key, bool value);

// The member key with the name as its string, and key_hex with its bytes when the name is not
// valid UTF-8 (the rule above).
void RxaJsonName(RXAJSON *json, const char *key, const std::string &name);

// True when text is valid UTF-8: no stray continuation byte, no sequence cut short, no
// overlong form, no surrogate (U+D800 to U+DFFF), nothing above U+10FFFF.
bool RxaUtf8Valid(const std::string &text);

// text as a JSON string literal, quotes included, by the rules above.
std::string RxaJsonQuote(const std::string &text);
