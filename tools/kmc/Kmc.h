// The resource compiler's parts: the message-source, dialog-source and icon-source compilers,
// the manifest reader, the C++ source writer, the Windows forms with their .rc script, and the
// file helpers. The command (kmc.cpp) strings them together; the tests
// call them one by one.
//
// This is a build tool that runs on the build machine before the platform layer exists, so it
// uses the standard library only. Every function returns true on success; on failure it returns
// false and puts one line for the user in *error ("file:line: what is wrong" where a line is to
// blame).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<unsigned char> KMCBYTES;

// One message of a message source.
struct KMCMESSAGE {
  uint32_t id;
  std::string text;  // as it will be stored, CR LF included
  int line;          // where the source gave it
};

// A resource type or name: an integer id, or (id 0) a name.
struct KMCKEY {
  uint16_t id;
  std::string name;
};

// How the manifest's input file becomes the resource's bytes.
enum KMCFORM {
  KMC_FORM_RAW,       // the file's bytes as they are
  KMC_FORM_MESSAGES,  // a message source, compiled to the message-table layout
  KMC_FORM_DIALOG,    // a dialog source, compiled to the dialog-template layout
  KMC_FORM_ICON,      // an icon source, compiled to the icon-image layout
};

// The manifest's word for form ("raw", "messages", "dialog", "icon").
const char *KmcFormWord(KMCFORM form);

// One line of the manifest.
struct KMCRESOURCE {
  KMCKEY type;
  KMCKEY name;
  uint16_t language;
  std::string path;   // the input file, joined to the manifest's directory
  KMCFORM form;
  int line;           // the manifest line
  KMCBYTES bytes;     // filled by KmcResourcesLoad
};

// One control of a dialog source, with the style bits its kind implies already merged in.
struct KMCDIALOGITEM {
  uint32_t style = 0;
  uint16_t controlClass = 0;  // 0x80 button, 0x81 edit, 0x82 static
  uint16_t id = 0;            // 0xFFFF for "none"
  int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::string text;
  int line = 0;
};

// A dialog source (see resources/ErrorDialog.dlg and docs/dialog-template.md).
struct KMCDIALOG {
  uint32_t style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint16_t pointSize = 0;  // 0 without a font line
  std::string font;
  std::string caption;
  std::vector<KMCDIALOGITEM> items;  // in source (and tab) order
};

// One picture of an icon source: RGBA bytes, rows top to bottom.
struct KMCICONIMAGE {
  uint16_t width = 0, height = 0;
  KMCBYTES rgba;
  int line = 0;  // where its "image" line is
};

// One blank-separated column of a source line; quoted when it stood in double quotes (which are
// not part of its text).
struct KMCCOLUMN {
  std::string text;
  bool quoted;
};

// Splits line into columns. A column in double quotes is taken whole, blanks included, and must
// end at its closing quote; with escapes, \" and \\ in it stand for a quote and a backslash (any
// other backslash is an error, so that a later escape can be added without changing what an
// existing source means) and control characters are refused. False with *problem for a line
// that breaks these rules.
bool KmcColumns(const std::string &line, bool escapes, std::vector<KMCCOLUMN> *columns,
                std::string *problem);

// The "origin:line: " that starts an error about that line.
std::string KmcWhere(const std::string &origin, int line);

// Parses a decimal number, or a hexadecimal one with 0x, that is at most max.
bool KmcParseNumber(const std::string &token, uint32_t max, uint32_t *value);

// Reads a message source (see resources/Messages.txt for its form) from text; origin names it in
// errors. The messages come back sorted by id; duplicate ids are an error.
bool KmcMessagesParse(const std::string &text, const std::string &origin,
                      std::vector<KMCMESSAGE> *messages, std::string *error);

// Lays messages (sorted by id, unique) out as a message table (docs/message-table.md).
bool KmcMessagesBuild(const std::vector<KMCMESSAGE> &messages, KMCBYTES *table,
                      std::string *error);

// Reads a dialog source; origin names it in errors.
bool KmcDialogParse(const std::string &text, const std::string &origin, KMCDIALOG *dialog,
                    std::string *error);

// Lays a dialog out as a dialog template (docs/dialog-template.md); fails on what the layout
// cannot hold (too many controls, a text longer than 65535 bytes).
bool KmcDialogBuild(const KMCDIALOG &dialog, KMCBYTES *bytes, std::string *error);

// Reads an icon source (see resources/Stager.icon); origin names it in errors.
bool KmcIconParse(const std::string &text, const std::string &origin,
                  std::vector<KMCICONIMAGE> *images, std::string *error);

// Lays images out as an icon image resource (docs/dialog-template.md).
bool KmcIconBuild(const std::vector<KMCICONIMAGE> &images, KMCBYTES *bytes, std::string *error);

// Compiles contents read from path in the given form into *bytes.
bool KmcCompile(KMCFORM form, const std::string &contents, const std::string &path,
                KMCBYTES *bytes, std::string *error);

// Reads a manifest (see resources/Manifest.txt for its form); relative input paths are joined to
// directory. Duplicate type, name and language are an error.
bool KmcManifestParse(const std::string &text, const std::string &origin,
                      const std::string &directory, std::vector<KMCRESOURCE> *resources,
                      std::string *error);

// Reads every resource's input file into its bytes, compiling the sources of the other forms on
// the way.
bool KmcResourcesLoad(std::vector<KMCRESOURCE> *resources, std::string *error);

// One resource in the form Windows reads it (KmcRcScript.cpp), for the .rc script.
struct KMCRCRESOURCE {
  KMCKEY type;
  KMCKEY name;
  uint16_t language = 0;
  KMCBYTES bytes;
  int line = 0;  // the manifest line it comes from
};

// Lays a dialog out as the system's dialog template, the layout DialogBoxParam reads (see
// KmcRcScript.cpp); fails on a text that is not ASCII.
bool KmcDialogBuildWin32(const KMCDIALOG &dialog, KMCBYTES *bytes, std::string *error);

// Lays one picture out as a 32-bit icon image (type 3) with its transparency mask.
bool KmcIconImageWin32(const KMCICONIMAGE &image, KMCBYTES *bytes, std::string *error);

// Reads every resource's input file and compiles it into the forms Windows reads: raw files and
// message tables as they are, dialogs as system templates, and an icon source as one image
// resource per picture (type 3, ids from 1 on that the manifest leaves free) behind the group
// directory (type 14) under the manifest's name and language. Resources come out in manifest
// order, each icon's images before its group. Fails when two would share type, name and
// language.
bool KmcRcResources(const std::vector<KMCRESOURCE> &resources,
                    std::vector<KMCRCRESOURCE> *out, std::string *error);

// The .rc script for windres: for each resource its LANGUAGE and a generic "NAME TYPE FILE"
// statement naming files[i], which must hold that resource's bytes. Fails for a type name that
// windres would misread (give it as an id) or a name or path that its strings cannot carry.
bool KmcEmitRc(const std::vector<KMCRCRESOURCE> &resources,
               const std::vector<std::string> &files, const std::string &origin,
               std::string *rc, std::string *error);

// The C++ source that defines PlatResourceBuiltIn over resources; origin goes in its header line.
std::string KmcEmitSource(const std::vector<KMCRESOURCE> &resources, const std::string &origin);

// The make-style dependency line: target depends on every input.
std::string KmcEmitDepfile(const std::string &target, const std::vector<std::string> &inputs);

// Takes the next line of text from *start on (its LF and a CR before it dropped) into *line and
// moves *start past it; false when no line is left.
bool KmcNextLine(const std::string &text, size_t *start, std::string *line);

// Reads a whole file.
bool KmcFileRead(const std::string &path, std::string *contents, std::string *error);

// Writes a whole file through a temporary beside it that is renamed over path only when every
// byte is out, so that a failed run leaves the old file or none, never a part of one.
bool KmcFileWriteAtomic(const std::string &path, const std::string &contents, std::string *error);

// The directory part of path ("." when it has none).
std::string KmcDirectoryOf(const std::string &path);
