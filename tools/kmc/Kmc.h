// The resource compiler's parts: the message-source compiler, the manifest reader, the C++
// source writer and the file helpers. The command (kmc.cpp) strings them together; the tests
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

// One line of the manifest.
struct KMCRESOURCE {
  KMCKEY type;
  KMCKEY name;
  uint16_t language;
  std::string path;   // the input file, joined to the manifest's directory
  bool messages;      // the input is a message source, compiled to the table layout
  int line;           // the manifest line
  KMCBYTES bytes;     // filled by KmcResourcesLoad
};

// Parses a decimal number, or a hexadecimal one with 0x, that is at most max.
bool KmcParseNumber(const std::string &token, uint32_t max, uint32_t *value);

// Reads a message source (see resources/Messages.txt for its form) from text; origin names it in
// errors. The messages come back sorted by id; duplicate ids are an error.
bool KmcMessagesParse(const std::string &text, const std::string &origin,
                      std::vector<KMCMESSAGE> *messages, std::string *error);

// Lays messages (sorted by id, unique) out as a message table (docs/message-table.md).
bool KmcMessagesBuild(const std::vector<KMCMESSAGE> &messages, KMCBYTES *table,
                      std::string *error);

// Reads a manifest (see resources/Manifest.txt for its form); relative input paths are joined to
// directory. Duplicate type, name and language are an error.
bool KmcManifestParse(const std::string &text, const std::string &origin,
                      const std::string &directory, std::vector<KMCRESOURCE> *resources,
                      std::string *error);

// Reads every resource's input file into its bytes, compiling message sources on the way.
bool KmcResourcesLoad(std::vector<KMCRESOURCE> *resources, std::string *error);

// The C++ source that defines PlatResourceBuiltIn over resources; origin goes in its header line.
std::string KmcEmitSource(const std::vector<KMCRESOURCE> &resources, const std::string &origin);

// The make-style dependency line: target depends on every input.
std::string KmcEmitDepfile(const std::string &target, const std::vector<std::string> &inputs);

// Reads a whole file.
// Takes the next line of text from *start on (its LF and a CR before it dropped) into *line and
// moves *start past it; false when no line is left.
bool KmcNextLine(const std::string &text, size_t *start, std::string *line);

bool KmcFileRead(const std::string &path, std::string *contents, std::string *error);

// Writes a whole file through a temporary beside it that is renamed over path only when every
// byte is out, so that a failed run leaves the old file or none, never a part of one.
bool KmcFileWriteAtomic(const std::string &path, const std::string &contents, std::string *error);

// The directory part of path ("." when it has none).
std::string KmcDirectoryOf(const std::string &path);
