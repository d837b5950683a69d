// The JSON writer of rxa's --json (RxaJson.h).
#include "tools/rxa/RxaJson.h"

#include <stdio.h>

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when none starts there.
size_t SequenceAt(const std::string &text, size_t at) {
  const unsigned char lead = (unsigned char)text[at];
  if (lead < 0x80) return 1;
  // Each lead byte's sequence length, its bits of the code point, and the least code point
  // that needs that length (a smaller one is an overlong form).
  size_t length = 0;
  // point collects the code point, 6 bits for each continuation byte: E2 82 AC starts as 2,
  // becomes 0x82 and ends as 0x20AC, which is above the least value 0x800 for three bytes.
  uint32_t point = 0, least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;  // a continuation byte, an overlong lead (C0, C1), or F5 and above
  }
  // Keeps the loop below inside the text when a sequence is cut short at its end. Callers pass at
  // below text.size(), so the subtraction cannot wrap.
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = (unsigned char)text[at + i];
    if ((next & 0xC0) != 0x80) return 0;
    point = point << 6 | (next & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 gives 0, an overlong form, ED A0 80
  // gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000.
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// What comes before a value: the comma behind an earlier member, unless a key has just placed
// it.
void Before(RXAJSON *json) {
  // RxaJsonKey has already written the comma for this member, so its value clears the flag and
  // adds none.
  if (json->keyed) {
    json->keyed = false;
    return;
  }
  if (!json->filled.empty()) {
    if (json->filled.back()) json->text += ',';
    json->filled.back() = true;
  }
}

void Open(RXAJSON *json, char bracket) {
  Before(json);
  json->text += bracket;
  // Pushed after Before, which must mark the enclosing level as filled, not the new one. The new
  // level starts without a member, so its first one gets no comma.
  json->filled.push_back(false);
}

void Close(RXAJSON *json, char bracket) {
  json->text += bracket;
  if (!json->filled.empty()) json->filled.pop_back();
}

}  // namespace

bool RxaUtf8Valid(const std::string &text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string RxaJsonQuote(const std::string &text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceAt(text, at);
    if (length == 0) {
      // Only one byte is given up, and the search starts again at the next: a text ending in E2 82
      // yields two replacement characters.
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (length > 1) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    const unsigned char c = (unsigned char)text[at++];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += (char)c;
        }
    }
  }
  return out + "\"";
}

void RxaJsonBeginObject(RXAJSON *json) { Open(json, '{'); }
void RxaJsonEndObject(RXAJSON *json) { Close(json, '}'); }
void RxaJsonBeginArray(RXAJSON *json) { Open(json, '['); }
void RxaJsonEndArray(RXAJSON *json) { Close(json, ']'); }

void RxaJsonKey(RXAJSON *json, const char *key) {
  Before(json);
  json->text += RxaJsonQuote(key) + ":";
  // Set after Before has run for the key itself; the next value or opening bracket uses it up.
  json->keyed = true;
}

void RxaJsonString(RXAJSON *json, const std::string &value) {
  Before(json);
  json->text += RxaJsonQuote(value);
}

void RxaJsonNumber(RXAJSON *json, uint64_t value) {
  Before(json);
  json->text += std::to_string(value);
}

void RxaJsonBool(RXAJSON *json, bool value) {
  Before(json);
  json->text += value ? "true" : "false";
}

void RxaJsonNull(RXAJSON *json) {
  Before(json);
  json->text += "null";
}

void RxaJsonPutString(RXAJSON *json, const char *key, const std::string &value) {
  RxaJsonKey(json, key);
  RxaJsonString(json, value);
}

void RxaJsonPutNumber(RXAJSON *json, const char *key, uint64_t value) {
  RxaJsonKey(json, key);
  RxaJsonNumber(json, value);
}

void RxaJsonPutBool(RXAJSON *json, const char *key, bool value) {
  RxaJsonKey(json, key);
  RxaJsonBool(json, value);
}

// May write two members, so it needs an open object and no key waiting for its value.
void RxaJsonName(RXAJSON *json, const char *key, const std::string &name) {
  RxaJsonKey(json, key);
  RxaJsonString(json, name);
  if (RxaUtf8Valid(name)) return;
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type keeps bytes from 0x80 up positive, so that the shift gives a digit's index:
  // 0xE9 becomes e9.
  for (unsigned char c : name) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  RxaJsonKey(json, (std::string(key) + "_hex").c_str());
  RxaJsonString(json, hex);
}
