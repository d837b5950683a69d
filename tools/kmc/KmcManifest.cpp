// The resource manifest: one resource a line (type, name, language, input file, and how to read
// the file), read into KMCRESOURCE records and loaded from their files, each compiled by its
// form.
#include "tools/kmc/Kmc.h"

namespace {

// The integer types a manifest may name by word. A word in double quotes is always a name, so
// a custom type that happens to share one of these words can still be given.
struct TYPEWORD {
  const char *word;
  uint16_t id;
};

const TYPEWORD kTypeWords[] = {
    {"cursor", 1},        {"bitmap", 2},        {"icon", 3},     {"menu", 4},
    {"dialog", 5},        {"string", 6},        {"fontdir", 7},  {"font", 8},
    {"accelerator", 9},   {"rcdata", 10},       {"messagetable", 11},
    {"group_cursor", 12}, {"group_icon", 14},   {"version", 16},
};

// Folds only the ASCII letters, whatever the locale; other bytes must match exactly.
bool EqualNoCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The forms a manifest line can choose, each matched through KmcFormWord. A new form needs an
// entry here, a word there and a case in KmcCompile.
const KMCFORM kForms[] = {KMC_FORM_RAW, KMC_FORM_MESSAGES, KMC_FORM_DIALOG, KMC_FORM_ICON};

// An id of 0 marks a key given by name, so names are compared only when both ids are 0. An id and
// a name never match, even if the name consists of the same digits.
bool SameKey(const KMCKEY &a, const KMCKEY &b) {
  return a.id == b.id && (a.id != 0 || EqualNoCase(a.name, b.name));
}

// A name that starts with '#' could never be asked for: the lookup reads "#..." as an id.
bool ParseKey(const KMCCOLUMN &token, bool allowWords, const char *what, KMCKEY *key,
              std::string *problem) {
  // On success exactly one of the two is set: an id from 1 up with an empty name, or id 0 with a
  // name.
  key->id = 0;
  key->name.clear();
  const std::string &text = token.text;
  if (!token.quoted) {
    uint32_t id = 0;
    bool numeric = false;
    if (!text.empty() && text[0] == '#') {
      numeric = true;
      // After '#' only decimal digits will do, so "#0x10" is refused here.
      bool digits = text.size() > 1 && text.find_first_not_of("0123456789", 1) == std::string::npos;
      if (!digits || !KmcParseNumber(text.substr(1), 0xFFFF, &id)) id = 0;
    } else if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
      // A bare word that begins with a digit must be a number: 3d is an error, while "3d" in
      // quotes is a name.
      numeric = true;
      if (!KmcParseNumber(text, 0xFFFF, &id)) id = 0;
    }
    if (numeric) {
      // Both branches above use 0 for a failed number, and a written 0 is refused with it, since
      // id 0 means a key by name.
      if (id == 0) {
        *problem = std::string(what) + " id '" + text + "' is not a number from 1 to 65535";
        return false;
      }
      key->id = static_cast<uint16_t>(id);
      return true;
    }
    // Only the type column asks for this, so a resource named icon keeps its name while a type
    // icon becomes 3.
    if (allowWords) {
      for (const TYPEWORD &word : kTypeWords) {
        if (EqualNoCase(text, word.word)) {
          key->id = word.id;
          return true;
        }
      }
    }
  }
  // Only a quoted column can be empty, because a bare one has at least one character.
  if (text.empty()) {
    *problem = std::string(what) + " name is empty";
    return false;
  }
  if (text[0] == '#') {
    *problem = std::string(what) + " name '" + text + "' may not begin with '#'";
    return false;
  }
  key->name = text;
  return true;
}


}  // namespace

// The word for a form, used both to recognise the fifth column and as the text for a form. A value
// outside the cases also gives "raw".
const char *KmcFormWord(KMCFORM form) {
  switch (form) {
    case KMC_FORM_MESSAGES:
      return "messages";
    case KMC_FORM_DIALOG:
      return "dialog";
    case KMC_FORM_ICON:
      return "icon";
    case KMC_FORM_RAW:
      break;
  }
  return "raw";
}

// "a/b.txt" gives "a", "b.txt" gives ".", and "/b.txt" gives "/", where cutting at the slash would
// leave nothing.
std::string KmcDirectoryOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Fills *resources with the records only; no input file is opened until KmcResourcesLoad. It stops
// at the first bad line, with the earlier ones still in the list. A manifest without resources is
// accepted.
bool KmcManifestParse(const std::string &text, const std::string &origin,
                      const std::string &directory, std::vector<KMCRESOURCE> *resources,
                      std::string *error) {
  resources->clear();
  int lineNumber = 0;
  size_t start = 0;
  std::string line;
  while (KmcNextLine(text, &start, &line)) {
    ++lineNumber;

    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == ';') continue;
    std::vector<KMCCOLUMN> tokens;
    std::string problem;
    // Escapes are off, so a backslash in a file name stands for itself.
    if (!KmcColumns(line, false, &tokens, &problem)) {
      *error = KmcWhere(origin, lineNumber) + problem;
      return false;
    }
    if (tokens.size() != 4 && tokens.size() != 5) {
      *error = KmcWhere(origin, lineNumber) +
               "expected: type name language file [raw|messages|dialog|icon], found " +
               std::to_string(tokens.size()) + " columns";
      return false;
    }
    KMCRESOURCE resource;
    resource.line = lineNumber;
    // Stays in force when the fifth column is left out.
    resource.form = KMC_FORM_RAW;
    uint32_t language = 0;
    if (!ParseKey(tokens[0], true, "type", &resource.type, &problem) ||
        !ParseKey(tokens[1], false, "resource", &resource.name, &problem)) {
      *error = KmcWhere(origin, lineNumber) + problem;
      return false;
    }
    // Unlike an id, a language of 0 is accepted.
    if (tokens[2].quoted || !KmcParseNumber(tokens[2].text, 0xFFFF, &language)) {
      *error = KmcWhere(origin, lineNumber) + "language '" + tokens[2].text +
               "' is not a number from 0 to 0xFFFF";
      return false;
    }
    resource.language = static_cast<uint16_t>(language);
    if (tokens[3].text.empty()) {
      *error = KmcWhere(origin, lineNumber) + "the file name is empty";
      return false;
    }
    // A relative path is taken from the given directory, not from where the program runs: "res"
    // and "a.ico" give "res/a.ico".
    resource.path = tokens[3].text[0] == '/' ? tokens[3].text : directory + "/" + tokens[3].text;
    if (tokens.size() == 5) {
      bool known = false;
      for (KMCFORM form : kForms) {
        if (tokens[4].text == KmcFormWord(form)) {
          resource.form = form;
          known = true;
        }
      }
      if (!known) {
        *error = KmcWhere(origin, lineNumber) + "unknown form '" + tokens[4].text +
                 "' (raw, messages, dialog or icon)";
        return false;
      }
    }
    // Compares the parsed keys and not the text of the line, so "icon 1 0 a.ico" and "3 #1 0
    // b.ico" clash: both are type 3, id 1, language 0.
    for (const KMCRESOURCE &other : *resources) {
      if (SameKey(other.type, resource.type) && SameKey(other.name, resource.name) &&
          other.language == resource.language) {
        *error = KmcWhere(origin, lineNumber) +
                 "this type, name and language were given already on line " +
                 std::to_string(other.line);
        return false;
      }
    }
    resources->push_back(resource);
  }
  return true;
}

// Turns the contents of one input file into the bytes of its resource. The path serves only as the
// origin in error messages; nothing is read from it here.
bool KmcCompile(KMCFORM form, const std::string &contents, const std::string &path,
                KMCBYTES *bytes, std::string *error) {
  bytes->clear();
  switch (form) {
    case KMC_FORM_MESSAGES: {
      std::vector<KMCMESSAGE> messages;
      // The build step runs only if the parse succeeded, and whichever fails first has set *error.
      // The dialog and icon cases work the same way.
      return KmcMessagesParse(contents, path, &messages, error) &&
             KmcMessagesBuild(messages, bytes, error);
    }
    case KMC_FORM_DIALOG: {
      KMCDIALOG dialog;
      return KmcDialogParse(contents, path, &dialog, error) &&
             KmcDialogBuild(dialog, bytes, error);
    }
    case KMC_FORM_ICON: {
      std::vector<KMCICONIMAGE> images;
      return KmcIconParse(contents, path, &images, error) && KmcIconBuild(images, bytes, error);
    }
    case KMC_FORM_RAW:
      break;
  }
  // Only the raw form gets here: its bytes are the file's own, unchanged.
  bytes->assign(contents.begin(), contents.end());
  return true;
}

// Goes in manifest order and stops at the first failure, so the resources before it already hold
// their bytes and those after it are untouched. The list is worth using only after a true result.
bool KmcResourcesLoad(std::vector<KMCRESOURCE> *resources, std::string *error) {
  for (KMCRESOURCE &resource : *resources) {
    std::string contents;
    if (!KmcFileRead(resource.path, &contents, error) ||
        !KmcCompile(resource.form, contents, resource.path, &resource.bytes, error)) {
      return false;
    }
  }
  return true;
}
