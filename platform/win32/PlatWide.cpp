// UTF-8 and UTF-16 at the edge of the Windows backend (PlatWideInternal.h).
#include <string.h>

#include "platform/PlatError.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

namespace {

// The system's limit for a path in its ordinary form: 260 units with the terminator.
constexpr size_t kShortPathUnits = 259;

int Fail(uint32_t code) {
  SetLastError(code);
  return 0;
}

bool IsWideSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// A drive path ("C:\...") or a UNC path ("\\server\share..."), but not one already in the long
// or the device form ("\\?\", "\\.\").
bool IsLongFormCandidate(const wchar_t *path, bool *unc) {
  *unc = false;
  if (((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && IsWideSeparator(path[2])) {
    return true;
  }
  if (IsWideSeparator(path[0]) && IsWideSeparator(path[1]) && path[2] != L'?' &&
      path[2] != L'.' && path[2] != L'\0') {
    *unc = true;
    return true;
  }
  return false;
}

}  // namespace

int PlatWideFromUtf8(const char *text, wchar_t *out, uint32_t units) {
  if (!text || !out || units == 0) return Fail(ERROR_INVALID_PARAMETER);
  out[0] = L'\0';
  if (text[0] == '\0') return 1;
  size_t length = strlen(text);
  if (length > 0x7FFFFFFF) return Fail(ERROR_FILENAME_EXCED_RANGE);
  int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, (int)length, nullptr, 0);
  if (needed <= 0) return Fail(ERROR_INVALID_NAME);
  if ((uint32_t)needed + 1 > units) return Fail(ERROR_FILENAME_EXCED_RANGE);
  int stored = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, (int)length, out, needed);
  if (stored != needed) {
    out[0] = L'\0';
    return Fail(ERROR_INVALID_NAME);
  }
  out[stored] = L'\0';
  return 1;
}

int PlatWidePathFromUtf8(const char *path, WIDEPATH *out) {
  if (!path || !out) return Fail(ERROR_INVALID_PARAMETER);
  // Four units are kept for the long form's "\\?\" and four more for "UNC\".
  constexpr uint32_t kPrefixUnits = 8;
  wchar_t *text = out->text + kPrefixUnits;
  if (!PlatWideFromUtf8(path, text, PLAT_WIDE_PATH_UNITS - kPrefixUnits)) {
    out->text[0] = L'\0';
    return 0;
  }
  size_t length = 0;
  for (; text[length]; ++length) {
    if (text[length] == L'/') text[length] = L'\\';
  }
  bool unc = false;
  const wchar_t *from = text;
  if (length > kShortPathUnits && IsLongFormCandidate(text, &unc)) {
    // The long form is taken literally by the system: "." and ".." would be names there, so
    // only a path without them is given that form; another one keeps the short form and its
    // limit.
    bool plain = true;
    for (size_t i = 0, start = 0; i <= length && plain; ++i) {
      if (text[i] == L'\\' || text[i] == L'\0') {
        size_t part = i - start;
        if ((part == 1 && text[start] == L'.') ||
            (part == 2 && text[start] == L'.' && text[start + 1] == L'.')) {
          plain = false;
        }
        start = i + 1;
      }
    }
    if (plain) {
      if (unc) {
        // "\\server\share" becomes "\\?\UNC\server\share": the two leading backslashes give
        // way to the eight units of the prefix.
        text[1] = L'\\';
        from = text + 1 - 7;
        memcpy(out->text + kPrefixUnits + 1 - 7, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
      } else {
        from = text - 4;
        memcpy(out->text + kPrefixUnits - 4, L"\\\\?\\", 4 * sizeof(wchar_t));
      }
    }
  }
  if (from != out->text) memmove(out->text, from, (wcslen(from) + 1) * sizeof(wchar_t));
  return 1;
}

int PlatUtf8FromWide(const wchar_t *text, int units, char *out, uint32_t size) {
  if (!text || !out || size == 0) return Fail(ERROR_INVALID_PARAMETER);
  out[0] = '\0';
  if (units < 0) units = (int)wcslen(text);
  if (units == 0) return 1;
  int needed = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return 0;
  if ((uint32_t)needed + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  int stored = WideCharToMultiByte(CP_UTF8, 0, text, units, out, needed, nullptr, nullptr);
  if (stored != needed) {
    out[0] = '\0';
    return 0;
  }
  out[stored] = '\0';
  return 1;
}

uint32_t PlatUtf8FromWideCut(const wchar_t *text, int units, char *out, uint32_t size) {
  if (!text || !out || size == 0) return 0;
  out[0] = '\0';
  if (units < 0) units = (int)wcslen(text);
  // Whole characters only: a surrogate pair is one character and goes whole or not at all.
  uint32_t used = 0;
  for (int at = 0; at < units;) {
    int step = (text[at] >= 0xD800 && text[at] <= 0xDBFF && at + 1 < units &&
                text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF)
                   ? 2
                   : 1;
    char piece[8];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text + at, step, piece, sizeof piece, nullptr,
                                    nullptr);
    if (bytes <= 0 || used + (uint32_t)bytes + 1 > size) break;
    memcpy(out + used, piece, (size_t)bytes);
    used += (uint32_t)bytes;
    at += step;
  }
  out[used] = '\0';
  return used;
}

void PlatWidePathStripLongForm(wchar_t *path) {
  if (!path) return;
  if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
    // "\\?\UNC\server" keeps one of its backslashes before "server" and gains another.
    memmove(path + 1, path + 7, (wcslen(path + 7) + 1) * sizeof(wchar_t));
    path[0] = L'\\';
  } else if (wcsncmp(path, L"\\\\?\\", 4) == 0) {
    memmove(path, path + 4, (wcslen(path + 4) + 1) * sizeof(wchar_t));
  }
}
