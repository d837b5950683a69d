// The system's texts for its error numbers on POSIX: the C library's text, in the user's
// locale, for every number that an errno value stands for; a sentence of this layer's own for
// every other number that PlatError.h defines.
#include <locale.h>
#include <string.h>

#include "platform/PlatError.h"
#include "platform/PlatMessageInternal.h"
#include "platform/PlatResource.h"

namespace {

// One row of the fallback table. The text is a bare sentence without a line end, because Store
// adds CR LF to sentences and C library texts alike.
struct SYSTEMTEXT {
  uint32_t code;
  const char *text;
};

// Only consulted for numbers that no errno value describes; the rows for the others are the
// fallback should the errno table drop one of them.
const SYSTEMTEXT kSentences[] = {
    {ERROR_SUCCESS, "The operation succeeded."},
    {ERROR_INVALID_FUNCTION, "The function is not one this object offers."},
    {ERROR_FILE_NOT_FOUND, "No file of that name exists."},
    {ERROR_PATH_NOT_FOUND, "A directory on the path does not exist."},
    {ERROR_TOO_MANY_OPEN_FILES, "The process has too many files open."},
    {ERROR_ACCESS_DENIED, "Permission to use this object is denied."},
    {ERROR_INVALID_HANDLE, "The handle does not name an open object."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for this operation."},
    {ERROR_INVALID_DATA, "The data is not in the expected form."},
    {ERROR_OUTOFMEMORY, "Memory ran out before the operation could finish."},
    {ERROR_WRITE_PROTECT, "The medium is protected against writing."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_SEEK, "The position could not be moved to the place asked for."},
    {ERROR_WRITE_FAULT, "The device could not be written."},
    {ERROR_READ_FAULT, "The device could not be read."},
    {ERROR_GEN_FAILURE, "A device attached to the system does not work."},
    {ERROR_SHARING_VIOLATION, "Another process has the file open in a way that forbids this use."},
    {ERROR_LOCK_VIOLATION, "Another process has locked a part of this file."},
    {ERROR_HANDLE_EOF, "The end of the file has been reached."},
    {ERROR_NOT_SUPPORTED, "This request is not supported."},
    {ERROR_FILE_EXISTS, "A file of that name exists already."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_BROKEN_PIPE, "The other end of the pipe has been closed."},
    {ERROR_DISK_FULL, "The disk has no room left."},
    {ERROR_CALL_NOT_IMPLEMENTED, "The call is not implemented on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer given is too small for the data."},
    {ERROR_INVALID_NAME, "The name of the file, directory or volume is not valid."},
    {ERROR_MOD_NOT_FOUND, "A library the program needs could not be found or opened."},
    {ERROR_PROC_NOT_FOUND, "The library lacks a function the program needs."},
    {ERROR_NEGATIVE_SEEK, "A position before the start of the file was asked for."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_PATHNAME, "The path is not valid."},
    {ERROR_BUSY, "The object is in use."},
    {ERROR_ALREADY_EXISTS, "An object of that name exists already."},
    {ERROR_BAD_EXE_FORMAT, "The file is not a program this system can run."},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or its path is too long."},
    {ERROR_FILE_TOO_LARGE, "The file would grow past the size the system allows."},
    {ERROR_MORE_DATA, "More data is available than the buffer holds."},
    {ERROR_NO_MORE_ITEMS, "There are no more items."},
    {ERROR_DIRECTORY, "The name is not a directory."},
    {ERROR_MR_MID_NOT_FOUND, "No text exists for the message number."},
    {ERROR_INVALID_ADDRESS, "The address is not valid for this operation."},
    {ERROR_NOACCESS, "The memory address is not accessible."},
    {ERROR_FILE_INVALID, "Another process changed or removed the file, which is no longer valid."},
    {ERROR_BADDB, "The registry store is damaged."},
    {ERROR_CANTOPEN, "A registry key could not be opened."},
    {ERROR_CANTREAD, "A registry key could not be read."},
    {ERROR_CANTWRITE, "A registry key could not be written."},
    {ERROR_REGISTRY_IO_FAILED, "Reading or writing the registry store failed."},
    {ERROR_KEY_DELETED, "The registry key has been deleted."},
    {ERROR_IO_DEVICE, "A device reported an input or output error."},
    {ERROR_NOT_AUTHENTICATED, "The user has not been authenticated."},
    {ERROR_INTERNAL_ERROR, "An internal error occurred."},
    {ERROR_INVALID_WINDOW_HANDLE, "The window does not exist."},
    {ERROR_CONTROL_ID_NOT_FOUND, "The dialog has no control with that id."},
    {ERROR_TIMEOUT, "The operation did not finish in the time allowed."},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The program carries no resources."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The program has no resource of that type."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The program has no resource of that name."},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "The program has no resource in that language."},
};

// Scans the table from the top, so the first row with the code wins. The result is a string
// literal that the caller must not free, or null when no row has the code; each caller turns that
// null into its own error.
const char *Sentence(uint32_t code) {
  for (const SYSTEMTEXT &row : kSentences) {
    if (row.code == code) return row.text;
  }
  return nullptr;
}

// Stores text and CR LF, or fails whole: a cut text would read as a different message.
int Store(const char *text, char *buffer, uint32_t size, uint32_t *length) {
  size_t textLength = strlen(text);
  // The 3 counts CR, LF and the terminating zero. "The operation succeeded." has 24 characters, so
  // it needs a size of at least 27 and gives a *length of 26, which leaves out the zero.
  if (textLength + 3 > size) {
    // With a size of 0 not even the terminator may be written; any larger buffer is left holding
    // an empty string.
    if (size > 0) buffer[0] = 0;
    PlatSetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buffer, text, textLength);
  // The third byte is the literal's own terminating zero, which the copy of the text above left
  // out.
  memcpy(buffer + textLength, "\r\n", 3);
  *length = static_cast<uint32_t>(textLength + 2);
  return 1;
}

}  // namespace

// Checks the language first, then takes the text from the C library if the code maps to an errno
// value, else from kSentences. Returns 1 with the text in buffer and its length, CR LF included,
// in *length; or 0 with the last error set and *length 0. The length pointer must not be null,
// since it is written before any check.
int PlatSystemTextCopy(uint32_t code, uint32_t language, char *buffer, uint32_t size,
                       uint32_t *length) {
  *length = 0;
  // 0x0409 asks for the texts as the C library writes them before any translation.
  bool untranslated = language == PLAT_LANG_ENGLISH_US;
  // Besides US English, only the neutral id, the default id and the user's own language are
  // accepted. With LANG=de_DE.UTF-8 and neither LC_ALL nor LC_MESSAGES set, the user's language is
  // 0x0407, so that id passes while French, 0x040C, is refused. The buffer is not touched on this
  // path.
  if (!untranslated && language != PLAT_LANG_NEUTRAL && language != PLAT_LANG_DEFAULT &&
      language != PlatLanguageUserDefault()) {
    PlatSetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  int errnoValue = PlatErrorToErrno(code);
  // The sentences exist in English only, so this branch gives English even when the user's own
  // language was asked for.
  if (errnoValue == 0) {
    const char *sentence = Sentence(code);
    if (sentence == nullptr) {
      // The number has neither an errno value nor a row; the buffer stays as the caller left it.
      PlatSetLastError(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
    return Store(sentence, buffer, size, length);
  }
  // A locale the environment names but the system lacks still has the untranslated texts.
  locale_t locale = untranslated ? nullptr : newlocale(LC_MESSAGES_MASK, "", nullptr);
  // Reached in two ways: an untranslated request starts with null on purpose, and a translated one
  // gets null when the environment's locale cannot be made.
  if (locale == nullptr) locale = newlocale(LC_MESSAGES_MASK, "C", nullptr);
  // Without any locale object strerror_l cannot be called, so the table's row stands in, and the
  // memory error is reported only for a code that has no row.
  if (locale == nullptr) {
    const char *sentence = Sentence(code);
    if (sentence != nullptr) return Store(sentence, buffer, size, length);
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // The text belongs to the C library and may depend on the locale object, so Store must copy it
  // before freelocale. The locale is released whether or not the text fitted. Passing it
  // explicitly leaves the locale of the process and its threads unchanged.
  int stored = Store(strerror_l(errnoValue, locale), buffer, size, length);
  freelocale(locale);
  return stored;
}
