// The message-source compiler: reads the text form of a message table and lays it out in the
// binary form that the message lookup reads (docs/message-table.md).
#include <stdio.h>

#include <algorithm>

#include "tools/kmc/Kmc.h"

namespace {

// Turns message source lines into a list of ids and texts, then lays that list out as a block
// directory followed by the entries. Parsing sorts by id and refuses duplicates, which gives the
// strictly rising order that building checks again before it writes a byte. Both steps measure
// entries with one length function, so the directory's offsets agree with the padded bytes written
// after it. A failure returns false with its text in error.
constexpr uint32_t kBlockSize = 12;
// Two 16-bit fields, the entry's length and its text kind; the length counts this header too.
constexpr uint32_t kEntryHeaderSize = 4;
constexpr uint32_t kMaxEntryLength = 0xFFFC;  // the largest multiple of 4 a 16-bit length holds

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Low byte first, whatever the byte order of the build machine. Bits above the 16th are dropped
// silently, so the caller keeps the value in range.
void Put16(KMCBYTES *out, uint32_t value) {
  out->push_back(static_cast<unsigned char>(value));
  out->push_back(static_cast<unsigned char>(value >> 8));
}

void Put32(KMCBYTES *out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Header, text and a closing NUL, rounded up to a multiple of 4: 7 bytes of text give 12, and 8
// give 13, rounded to 16. The cap keeps a huge text above kMaxEntryLength instead of letting the
// cast wrap it to a small number.
uint32_t EntryLength(const KMCMESSAGE &message) {
  uint64_t length = kEntryHeaderSize + message.text.size() + 1;
  return static_cast<uint32_t>(std::min<uint64_t>((length + 3) & ~3ull, 0xFFFFFFFFu));
}

std::string Where(const std::string &origin, int line) {
  return origin + ":" + std::to_string(line) + ": ";
}

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

// The whole token must be digits: a sign, a blank or a trailing letter fails, and value is then 0.
// A leading zero does not mean octal, so "010" is 10.
bool KmcParseNumber(const std::string &token, uint32_t max, uint32_t *value) {
  *value = 0;
  size_t i = 0;
  uint32_t base = 10;
  // A bare "0x" is too short for this test, so it is read as decimal and fails at the 'x'.
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= token.size()) return false;
  uint64_t result = 0;
  for (; i < token.size(); ++i) {
    char c = token[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    result = result * base + digit;
    // Tested after each digit, so result is at most 32 bits wide before the next multiplication
    // and cannot overflow 64.
    if (result > max) return false;
  }
  *value = static_cast<uint32_t>(result);
  return true;
}

bool KmcMessagesParse(const std::string &text, const std::string &origin,
                      std::vector<KMCMESSAGE> *messages, std::string *error) {
  messages->clear();
  int lineNumber = 0;
  size_t start = 0;
  std::string line;
  while (KmcNextLine(text, &start, &line)) {
    // Counted before blank and comment lines are skipped, so that errors give the line an editor
    // shows.
    ++lineNumber;

    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    // A semicolon opens a comment only as the first character after blanks; further on it belongs
    // to the text.
    if (i == line.size() || line[i] == ';') continue;
    size_t idEnd = i;
    while (idEnd < line.size() && !IsBlank(line[idEnd])) ++idEnd;
    KMCMESSAGE message;
    message.line = lineNumber;
    if (!KmcParseNumber(line.substr(i, idEnd - i), 0xFFFFFFFFu, &message.id)) {
      *error = Where(origin, lineNumber) + "'" + line.substr(i, idEnd - i) +
               "' is not a message id (decimal, or hexadecimal with 0x)";
      return false;
    }
    size_t textStart = idEnd;
    while (textStart < line.size() && IsBlank(line[textStart])) ++textStart;
    size_t textEnd = line.size();
    while (textEnd > textStart && IsBlank(line[textEnd - 1])) --textEnd;
    if (textEnd == textStart) {
      *error = Where(origin, lineNumber) + "message " + Hex(message.id) + " has no text";
      return false;
    }
    for (size_t k = textStart; k < textEnd; ++k) {
      // Unsigned, because bytes from 0x80 up would be negative in a signed char and be refused as
      // control characters.
      unsigned char c = static_cast<unsigned char>(line[k]);
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        *error = Where(origin, lineNumber) + "message " + Hex(message.id) +
                 " holds a control character";
        return false;
      }
    }
    // Every text ends with CR LF, as the callers that print a text on its own line expect.
    message.text = line.substr(textStart, textEnd - textStart) + "\r\n";
    // Measured with CR LF included, so the longest text a line can give is 65525 bytes: 4 + 65527
    // + 1 = 0xFFFC.
    if (EntryLength(message) > kMaxEntryLength) {
      *error = Where(origin, lineNumber) + "message " + Hex(message.id) + " is too long";
      return false;
    }
    messages->push_back(message);
  }

  // Stable, so equal ids keep their source order and the error below blames the later line and
  // points to the earlier one.
  std::stable_sort(messages->begin(), messages->end(),
                   [](const KMCMESSAGE &a, const KMCMESSAGE &b) { return a.id < b.id; });
  for (size_t k = 1; k < messages->size(); ++k) {
    if ((*messages)[k].id == (*messages)[k - 1].id) {
      *error = Where(origin, (*messages)[k].line) + "message " + Hex((*messages)[k].id) +
               " was given already on line " + std::to_string((*messages)[k - 1].line);
      return false;
    }
  }
  return true;
}

bool KmcMessagesBuild(const std::vector<KMCMESSAGE> &messages, KMCBYTES *table,
                      std::string *error) {
  table->clear();
  // A block is a run of consecutive ids, so its entries can be reached by counting.
  std::vector<size_t> blockStarts;
  for (size_t k = 0; k < messages.size(); ++k) {
    if (k > 0 && messages[k].id <= messages[k - 1].id) {
      *error = "messages are not sorted by id at " + Hex(messages[k].id);
      return false;
    }
    if (EntryLength(messages[k]) > kMaxEntryLength) {
      *error = "message " + Hex(messages[k].id) + " is too long";
      return false;
    }
    // Ids 1, 2, 3, 7, 8 start blocks at indexes 0 and 3. The + 1 cannot wrap into a match, since
    // no id can follow 0xFFFFFFFF in rising order.
    if (k == 0 || messages[k].id != messages[k - 1].id + 1) blockStarts.push_back(k);
  }
  // An end mark, so each block stops where the next begins. With no messages it is the only
  // element, and the table is just a zero count.
  blockStarts.push_back(messages.size());

  uint32_t blockCount = static_cast<uint32_t>(blockStarts.size() - 1);
  Put32(table, blockCount);
  // Offsets count from the table's first byte: with two blocks the entries begin at 4 + 2 * 12 =
  // 28.
  uint64_t offset = 4 + static_cast<uint64_t>(blockCount) * kBlockSize;
  for (uint32_t b = 0; b < blockCount; ++b) {
    const KMCMESSAGE &first = messages[blockStarts[b]];
    const KMCMESSAGE &last = messages[blockStarts[b + 1] - 1];
    if (offset > 0xFFFFFFFFu) {
      *error = "the message table exceeds 4 GiB";
      return false;
    }
    Put32(table, first.id);
    Put32(table, last.id);
    Put32(table, static_cast<uint32_t>(offset));
    for (size_t k = blockStarts[b]; k < blockStarts[b + 1]; ++k) offset += EntryLength(messages[k]);
  }
  for (const KMCMESSAGE &message : messages) {
    uint32_t length = EntryLength(message);
    Put16(table, length);
    Put16(table, 0);  // ANSI text
    table->insert(table->end(), message.text.begin(), message.text.end());
    // Writes the NUL and the padding together. The rounded length leaves room for one to four
    // zeros.
    table->resize(table->size() + (length - kEntryHeaderSize - message.text.size()), 0);
  }
  return true;
}
