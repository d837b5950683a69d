// The message box's text layout: lines, tab stops and wrapping, measured by the caller's font.
//
// The work per line is bounded by what fits on it (measuring stops at the first character that
// does not fit) and the number of lines by maxLines, so a huge text costs no more than the box
// can show.
#include "platform/posix/fltk/PlatMessageBoxLayout.h"

#include <stdlib.h>
#include <string.h>

#include "platform/PlatError.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The bytes of the character at text[at], up to end: a UTF-8 lead byte keeps its continuation
// bytes, so that no character is split between two lines.
uint32_t CharLength(const char *text, uint32_t at, uint32_t end) {
  uint32_t next = at + 1;
  while (next < end && next - at < 4 && ((unsigned char)text[next] & 0xC0) == 0x80) ++next;
  return next - at;
}

int32_t Measure(const char *text, uint32_t length, PLATMBMEASURE measure, void *context) {
  return length ? measure(text, length, context) : 0;
}

// The end of the longest piece of text[start, end) that fits in maxWidth when drawn from 0;
// start itself when not even its first character fits.
uint32_t FitEnd(const char *text, uint32_t start, uint32_t end, int32_t maxWidth,
                int32_t tabWidth, PLATMBMEASURE measure, void *context) {
  // Pieces between tabs are measured whole rather than summed per character, so that the
  // font's kerning counts as it will when the piece is drawn.
  uint32_t segment = start;
  int32_t segmentX = 0;
  int32_t x = 0;
  uint32_t fit = start;
  for (uint32_t at = start; at < end;) {
    uint32_t next = at + CharLength(text, at, end);
    int32_t after = text[at] == '\t'
                        ? PlatMessageBoxTabStop(x, tabWidth)
                        : segmentX + Measure(text + segment, next - segment, measure, context);
    if (after > maxWidth) break;
    fit = next;
    x = after;
    if (text[at] == '\t') {
      segment = next;
      segmentX = after;
    }
    at = next;
  }
  return fit;
}

}  // namespace

int32_t PlatMessageBoxLineWidth(const char *text, uint32_t length, int32_t tabWidth,
                                PLATMBMEASURE measure, void *context) {
  if (!text || !measure || tabWidth < 1) return 0;
  int32_t x = 0;
  uint32_t segment = 0;
  for (uint32_t at = 0; at < length; ++at) {
    if (text[at] != '\t') continue;
    x = PlatMessageBoxTabStop(x + Measure(text + segment, at - segment, measure, context),
                              tabWidth);
    segment = at + 1;
  }
  return x + Measure(text + segment, length - segment, measure, context);
}

int PlatMessageBoxLayout(const char *text, int32_t maxWidth, int32_t tabWidth, uint32_t maxLines,
                         PLATMBMEASURE measure, void *context, PLATMBLAYOUT *layout) {
  if (layout) memset(layout, 0, sizeof *layout);
  if (!measure || !layout || maxWidth < 1 || tabWidth < 1 || maxLines < 1) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char *source = text ? text : "";
  size_t sourceLength = strlen(source);
  if (sourceLength >= UINT32_MAX) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  char *clean = (char *)malloc(sourceLength + 1);
  if (!clean) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  uint32_t n = 0;
  for (size_t i = 0; i < sourceLength; ++i) {
    if (source[i] != '\r') clean[n++] = source[i];
  }
  clean[n] = '\0';

  // Every shown line but an empty one takes at least one byte of the text, and an empty one
  // takes a line end, so there are never more than n + 1 of them.
  uint32_t capacity = n < maxLines ? n + 1 : maxLines;
  PLATMBLINE *lines = (PLATMBLINE *)malloc(capacity * sizeof(PLATMBLINE));
  if (!lines) {
    free(clean);
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }

  uint32_t count = 0;
  int32_t width = 0;
  int truncated = 0;
  for (uint32_t lineStart = 0; !truncated;) {
    const char *lf = (const char *)memchr(clean + lineStart, '\n', n - lineStart);
    uint32_t lineEnd = lf ? (uint32_t)(lf - clean) : n;
    uint32_t pos = lineStart;
    do {
      if (count == capacity) {
        truncated = 1;
        break;
      }
      uint32_t fit = FitEnd(clean, pos, lineEnd, maxWidth, tabWidth, measure, context);
      uint32_t shownEnd, next;
      if (fit == lineEnd) {
        shownEnd = next = lineEnd;
      } else {
        // The break goes after the last word that ends within the fit: a blank that follows a
        // non-blank. The blank at fit itself counts, since the piece before it fits.
        uint32_t blank = fit;
        while (blank > pos && !(IsBlank(clean[blank]) && !IsBlank(clean[blank - 1]))) --blank;
        if (blank > pos) {
          shownEnd = next = blank;
        } else {
          // One word wider than the line: break it where it stops fitting, but always after at
          // least one character, so that every line moves on.
          shownEnd = next = fit > pos ? fit : pos + CharLength(clean, pos, lineEnd);
        }
        while (next < lineEnd && IsBlank(clean[next])) ++next;
      }
      while (shownEnd > pos && IsBlank(clean[shownEnd - 1])) --shownEnd;
      lines[count].start = pos;
      lines[count].length = shownEnd - pos;
      ++count;
      int32_t shown = PlatMessageBoxLineWidth(clean + pos, shownEnd - pos, tabWidth, measure,
                                              context);
      if (shown > width) width = shown;
      pos = next;
    } while (pos < lineEnd);
    if (lineEnd >= n) break;
    lineStart = lineEnd + 1;
  }

  layout->text = clean;
  layout->textLength = n;
  layout->lines = lines;
  layout->lineCount = count;
  layout->width = width;
  layout->truncated = truncated;
  return 1;
}

void PlatMessageBoxLayoutFree(PLATMBLAYOUT *layout) {
  if (!layout) return;
  free(layout->text);
  free(layout->lines);
  memset(layout, 0, sizeof *layout);
}
