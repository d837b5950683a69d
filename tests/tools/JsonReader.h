// A strict reader of JSON text for the tests of rxa's --json, apart from the writer it checks:
// the grammar of RFC 8259 and nothing more (no trailing commas, no comments, no raw control
// character in a string, no lone surrogate escape, the text valid UTF-8), read into a tree
// whose strings are UTF-8 with their escapes undone. Numbers are the unsigned integers rxa
// writes; a sign, a fraction or an exponent is refused, which rxa never writes either.
#pragma once
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

struct JSONVALUE {
  enum KIND { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
  bool flag = false;
  uint64_t number = 0;
  std::string text;
  std::vector<JSONVALUE> items;                            // an array's
  std::vector<std::pair<std::string, JSONVALUE>> members;  // an object's, in order

  // The member key of an object, or null (for anything that is not an object, too).
  const JSONVALUE *Get(const std::string &key) const {
    if (kind != OBJECT) return nullptr;
    for (const auto &member : members) {
      if (member.first == key) return &member.second;
    }
    return nullptr;
  }
};

class JsonReader {
 public:
  // Reads text, which must be one JSON value with nothing but white space around it; false with
  // *where the offset of the first fault.
  static bool Read(const std::string &text, JSONVALUE *value, size_t *where = nullptr) {
    JsonReader reader(text);
    bool ok = reader.Utf8() && reader.Value(value, 0);
    if (ok) {
      reader.Space();
      ok = reader.at_ == text.size();
    }
    if (where) *where = reader.at_;
    return ok;
  }

 private:
  explicit JsonReader(const std::string &text) : text_(text) {}

  // The whole text is UTF-8: every sequence whole, shortest, no surrogate, at most U+10FFFF.
  bool Utf8() {
    for (size_t i = 0; i < text_.size();) {
      const unsigned char lead = (unsigned char)text_[i];
      size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                                   : lead >= 0xE0 && lead <= 0xEF   ? 3
                                   : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                    : 0;
      if (length == 0 || i + length > text_.size()) return Fault(i);
      uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
      for (size_t k = 1; k < length; ++k) {
        const unsigned char next = (unsigned char)text_[i + k];
        if ((next & 0xC0) != 0x80) return Fault(i);
        point = point << 6 | (next & 0x3F);
      }
      static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return Fault(i);
      }
      i += length;
    }
    return true;
  }

  bool Fault(size_t where) {
    at_ = where;
    return false;
  }

  void Space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool Word(const char *word) {
    const std::string w = word;
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }

  bool Value(JSONVALUE *value, int depth) {
    if (depth > 64) return false;
    Space();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return Object(value, depth);
    if (c == '[') return Array(value, depth);
    if (c == '"') {
      value->kind = JSONVALUE::STRING;
      return String(&value->text);
    }
    if (c >= '0' && c <= '9') return Number(value);
    if (Word("true") || Word("false")) {
      value->kind = JSONVALUE::BOOL;
      value->flag = c == 't';
      return true;
    }
    if (Word("null")) {
      value->kind = JSONVALUE::NUL;
      return true;
    }
    return false;
  }

  bool Number(JSONVALUE *value) {
    value->kind = JSONVALUE::NUMBER;
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      value->number = value->number * 10 + (uint64_t)(text_[at_++] - '0');
    }
    if (text_[start] == '0' && at_ - start > 1) return Fault(start);  // no leading zero
    return at_ >= text_.size() || (text_[at_] != '.' && text_[at_] != 'e' && text_[at_] != 'E');
  }

  static void Put(std::string *out, uint32_t point) {
    if (point < 0x80) {
      *out += (char)point;
    } else if (point < 0x800) {
      *out += (char)(0xC0 | point >> 6);
      *out += (char)(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      *out += (char)(0xE0 | point >> 12);
      *out += (char)(0x80 | (point >> 6 & 0x3F));
      *out += (char)(0x80 | (point & 0x3F));
    } else {
      *out += (char)(0xF0 | point >> 18);
      *out += (char)(0x80 | (point >> 12 & 0x3F));
      *out += (char)(0x80 | (point >> 6 & 0x3F));
      *out += (char)(0x80 | (point & 0x3F));
    }
  }

  bool Hex4(uint32_t *point) {
    if (at_ + 4 > text_.size()) return false;
    *point = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                      : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (digit < 0) return false;
      *point = *point << 4 | (uint32_t)digit;
    }
    return true;
  }

  bool String(std::string *out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const unsigned char c = (unsigned char)text_[at_++];
      if (c == '"') return true;
      if (c < 0x20) return Fault(at_ - 1);
      if (c != '\\') {
        *out += (char)c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      static const char kPlain[] = "\"\\/bfnrt", kMeant[] = "\"\\/\b\f\n\r\t";
      const char *plain = e ? strchr(kPlain, e) : nullptr;
      if (plain) {
        *out += kMeant[plain - kPlain];
        continue;
      }
      uint32_t point = 0;
      if (e != 'u' || !Hex4(&point)) return Fault(at_);
      if (point >= 0xDC00 && point <= 0xDFFF) return Fault(at_);  // a lone low surrogate
      if (point >= 0xD800 && point <= 0xDBFF) {
        uint32_t low = 0;
        if (!Word("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return Fault(at_);
        point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
      }
      Put(out, point);
    }
    return false;
  }

  bool Array(JSONVALUE *value, int depth) {
    value->kind = JSONVALUE::ARRAY;
    ++at_;
    Space();
    if (Word("]")) return true;
    for (;;) {
      value->items.emplace_back();
      if (!Value(&value->items.back(), depth + 1)) return false;
      Space();
      if (Word("]")) return true;
      if (!Word(",")) return false;
    }
  }

  bool Object(JSONVALUE *value, int depth) {
    value->kind = JSONVALUE::OBJECT;
    ++at_;
    Space();
    if (Word("}")) return true;
    for (;;) {
      Space();
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      std::string key;
      if (!String(&key)) return false;
      Space();
      if (!Word(":")) return false;
      value->members.push_back({key, JSONVALUE()});
      if (!Value(&value->members.back().second, depth + 1)) return false;
      Space();
      if (Word("}")) return true;
      if (!Word(",")) return false;
    }
  }

  const std::string &text_;
  size_t at_ = 0;
};
