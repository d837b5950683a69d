// The message box's text layout, apart from the toolkit so that it can be checked without a
// screen: the text is split into lines at LF (CRs are dropped), tabs move to the next tab stop,
// and a line wider than the box allows is wrapped at its last blank that fits, or broken inside
// a word that alone is wider than the line. Widths come from a measuring function, so the same
// code lays out for a real font and for the tests' fixed-width one. Nothing here takes a lock.
#pragma once
#include <stdint.h>

// The width in pixels of length bytes at text, which holds no tab and no line end.
typedef int32_t (*PLATMBMEASURE)(const char *text, uint32_t length, void *context);

// One shown line: length bytes at start of the layout's text, tabs still in it.
struct PLATMBLINE {
  uint32_t start;
  uint32_t length;
};

// A laid-out text. text and lines belong to the layout (PlatMessageBoxLayoutFree).
struct PLATMBLAYOUT {
  char *text;           // the text without CRs, NUL-terminated
  uint32_t textLength;
  PLATMBLINE *lines;
  uint32_t lineCount;
  int32_t width;        // the widest line, in pixels
  int truncated;        // nonzero when lines beyond maxLines were left out
};

// Lays out text (null is empty) into lines at most maxWidth pixels wide with tab stops every
// tabWidth pixels, keeping the first maxLines lines. 1 on success; 0 with
// ERROR_INVALID_PARAMETER (87) for a null measure or layout or a width, tab width or line
// count below 1, or ERROR_NOT_ENOUGH_MEMORY (8). *layout is cleared first; free it with
// PlatMessageBoxLayoutFree.
int PlatMessageBoxLayout(const char *text, int32_t maxWidth, int32_t tabWidth, uint32_t maxLines,
                         PLATMBMEASURE measure, void *context, PLATMBLAYOUT *layout);

// Frees what a layout holds and clears it; a null or cleared layout is left alone.
void PlatMessageBoxLayoutFree(PLATMBLAYOUT *layout);

// The x position after length bytes of one shown line drawn from 0, tabs expanded.
int32_t PlatMessageBoxLineWidth(const char *text, uint32_t length, int32_t tabWidth,
                                PLATMBMEASURE measure, void *context);

// The tab stop a tab at x moves to: the next multiple of tabWidth after x.
inline int32_t PlatMessageBoxTabStop(int32_t x, int32_t tabWidth) {
  return (x / tabWidth + 1) * tabWidth;
}
