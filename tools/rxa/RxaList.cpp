// rxa list: every used hash slot of an archive with its block entry, and the name the slot
// holds where the archive or a names file tells it; with --json the same as one JSON document.

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "kiln/archive/KArchive.h"
#include "kiln/archive/KArchiveCipher.h"
#include "kiln/archive/KArchiveFormat.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaFile.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaJson.h"
#include "tools/rxa/RxaWriter.h"

namespace {

// Collects candidate names in a map keyed by their two hashes, then walks the hash table and
// prints each slot that is not empty with its block entry and the name found under its hashes.
// Names come first from the names file and then from KnownNames, which works on an archive opened
// through the library. That handle is closed before ViewArchive reads the tables for printing. The
// text and JSON forms test a slot in the same order: deleted marker, index past the block table,
// real block.
const char kListHelp[] =
    "Usage: rxa list ARCHIVE [--names FILE] [--json]\n"
    "\n"
    "Prints one line for every hash slot that is not empty: the slot, the two name hashes,\n"
    "the variant code and class, the block index, the block's data offset (from the\n"
    "header), stored size, file size and flags. An archive holds no names; with --names,\n"
    "a file of names, one a line, the name whose hashes a slot holds is printed last.\n"
    "\n"
    "  --names FILE  the names file\n"
    "  --json        print one JSON document instead (its members are in the manual page)\n";

// The flags in words: exists, the method (implode, multi, methodN), encrypted, fix-key.
std::vector<std::string> FlagList(uint32_t flags) {
  std::vector<std::string> words;
  auto add = [&words](const char *word) { words.push_back(word); };
  if (flags & KFILE_FLAG_EXISTS) add("exists");
  // The method is compared as a number, not bit by bit: flags with 0x200 alone in the method bits
  // give 2, multi, while 0x300 would give 3 and the word method3.
  const uint32_t method = (flags & KFILE_COMPRESS_MASK) >> 8;
  if (method == 1) {
    add("implode");
  } else if (method == 2) {
    add("multi");
  } else if (method != 0) {
    // After the shift by 8 the number is at most 16777215, so the word has at most 14 characters
    // and fits with its end mark.
    char text[16];
    snprintf(text, sizeof text, "method%u", method);
    add(text);
  }
  if (flags & KFILE_FLAG_ENCRYPTED) add("encrypted");
  if (flags & KFILE_FLAG_FIX_KEY) add("fix-key");
  return words;
}

std::string FlagWords(uint32_t flags) {
  std::string words;
  for (const std::string &word : FlagList(flags)) words += (words.empty() ? "" : ",") + word;
  // The dash keeps the column filled when no known flag is set, so that a name printed behind it
  // is not taken for a flag.
  return words.empty() ? "-" : words;
}

// One slot in use as a member of the document's array of slots.
void PutSlot(RXAJSON *json, const RXAVIEW &view, uint32_t slot, const std::string *name) {
  const HASHENTRY &e = view.hash[slot];
  RxaJsonBeginObject(json);
  RxaJsonPutNumber(json, "slot", slot);
  RxaJsonPutNumber(json, "hash_a", e.nameHashA);
  RxaJsonPutNumber(json, "hash_b", e.nameHashB);
  RxaJsonPutNumber(json, "variant_code", e.variantCode);
  RxaJsonPutNumber(json, "variant_class", e.variantClass);
  // The marker is tested before the range check, so that a deleted slot is not reported as one
  // with a bad block number.
  if (e.blockIndex == KFILE_HASH_DELETED) {
    RxaJsonPutString(json, "state", "deleted");
    RxaJsonKey(json, "block");
    RxaJsonNull(json);
  } else if (e.blockIndex >= view.blocks.size()) {
    // The index comes from the archive and may point past the block table, so it is shown but not
    // followed. Such a slot, like a deleted one, has no offset, size or flags members.
    RxaJsonPutString(json, "state", "no-block");
    RxaJsonPutNumber(json, "block", e.blockIndex);
  } else {
    const BLOCKENTRY &b = view.blocks[e.blockIndex];
    RxaJsonPutString(json, "state", "block");
    RxaJsonPutNumber(json, "block", e.blockIndex);
    RxaJsonPutNumber(json, "offset", b.dataOffset);
    RxaJsonPutNumber(json, "stored_size", b.storedSize);
    RxaJsonPutNumber(json, "size", b.fileSize);
    RxaJsonPutNumber(json, "flags", b.flags);
    RxaJsonKey(json, "flag_words");
    RxaJsonBeginArray(json);
    for (const std::string &word : FlagList(b.flags)) RxaJsonString(json, word);
    RxaJsonEndArray(json);
  }
  if (name) {
    RxaJsonName(json, "name", *name);
  } else {
    // An unknown name is null and not a missing member, which keeps it apart from any real name.
    RxaJsonKey(json, "name");
    RxaJsonNull(json);
  }
  RxaJsonEndObject(json);
}

// The lines of a names file: CR LF or LF line ends, empty lines skipped.
std::vector<std::string> NameLines(const RXABYTES &bytes) {
  std::vector<std::string> names;
  std::string line;
  // Runs one step past the last byte, so that a last line without a line end is kept too. The end
  // test stands before bytes[i] and guards that read.
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == '\n') {
      // Drops a single CR before the line end, so a line holding only CR LF becomes empty and is
      // skipped: a, CR LF, CR LF, b gives the two names a and b.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) names.push_back(line);
      line.clear();
    } else {
      line += (char)bytes[i];
    }
  }
  return names;
}

}  // namespace

int List(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"--names"}, {"--json"}, &args, &problem)) {
    return Usage(problem.c_str(), kListHelp);
  }
  if (args.help) return Help(kListHelp);
  if (args.operands.size() != 1) return Usage("list takes one ARCHIVE", kListHelp);
  std::string namesPath;
  bool json = false;
  for (const auto &option : args.options) {
    if (option.first == "--json") {
      json = true;
    } else {
      // ParseArgs accepts just the two options, so what is not --json is --names; if it is
      // repeated, the last one stands.
      namesPath = option.second;
    }
  }

  // Names by their check hashes; the hashes fold case, so one name stands for all its cases.
  std::map<uint64_t, std::string> names;
  // Read before the archive is opened, so that a bad names file can return without an archive to
  // close.
  if (!namesPath.empty()) {
    RXABYTES bytes;
    RXAERROR error;
    if (!RxaFileRead(namesPath, &bytes, &error)) {
      return Failed("names file " + Quoted(namesPath), error.text, error.code);
    }
    KArchiveBuildCipherTable();
    for (const std::string &name : NameLines(bytes)) {
      // Hash A fills the high 32 bits and hash B the low ones: 1 and 2 give 0x0000000100000002.
      // The cast must come before the shift, and the lookups below must build the key the same
      // way.
      const uint64_t key = (uint64_t)KArchiveHashString(name.c_str(), KFILE_HASH_NAME_A) << 32 |
                           KArchiveHashString(name.c_str(), KFILE_HASH_NAME_B);
      // emplace leaves an existing entry alone, so of two spellings that hash alike the first in
      // the file is shown.
      names.emplace(key, name);
    }
  }
  ARCHIVEREC *archive = OpenArchive(args.operands[0]);
  if (!archive) return kExitFailed;
  // Called again because the block above runs only with a names file.
  KArchiveBuildCipherTable();
  for (const std::string &name : KnownNames(archive, args.operands[0])) {
    const uint64_t key = (uint64_t)KArchiveHashString(name.c_str(), KFILE_HASH_NAME_A) << 32 |
                         KArchiveHashString(name.c_str(), KFILE_HASH_NAME_B);
    // Names already given by the names file keep their spelling, since emplace does not replace
    // them.
    names.emplace(key, name);
  }
  KArchiveClose(archive);
  RXAVIEW view;
  if (!ViewArchive(args.operands[0], &view)) return kExitFailed;
  if (json) {
    RXAJSON document;
    RxaJsonBeginObject(&document);
    RxaJsonName(&document, "archive", args.operands[0]);
    RxaJsonKey(&document, "slots");
    RxaJsonBeginArray(&document);
    for (uint32_t slot = 0; slot < view.hash.size(); ++slot) {
      const HASHENTRY &e = view.hash[slot];
      if (e.blockIndex == KFILE_HASH_EMPTY) continue;
      const auto found = names.find((uint64_t)e.nameHashA << 32 | e.nameHashB);
      // The pointer refers into the map, which no longer changes at this point; null tells PutSlot
      // that no name is known.
      PutSlot(&document, view, slot, found == names.end() ? nullptr : &found->second);
    }
    RxaJsonEndArray(&document);
    RxaJsonEndObject(&document);
    printf("%s\n", document.text.c_str());
    return fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  // The widths must match the row formats below. The variant column is 7 wide for four hex digits,
  // a slash and two more.
  printf("%6s  %-8s  %-8s  %-7s  %6s  %10s  %10s  %10s  %-8s  %s\n", "slot", "hash A", "hash B",
         "variant", "block", "offset", "stored", "size", "flags", "(name)");
  for (uint32_t slot = 0; slot < view.hash.size(); ++slot) {
    const HASHENTRY &e = view.hash[slot];
    // Empty slots are passed over but still counted, so the printed numbers are true table
    // positions and may have gaps.
    if (e.blockIndex == KFILE_HASH_EMPTY) continue;
    const auto found = names.find((uint64_t)e.nameHashA << 32 | e.nameHashB);
    const std::string name = found == names.end() ? "" : found->second;
    printf("%6u  %08X  %08X  %04X/%02X  ", slot, e.nameHashA, e.nameHashB, e.variantCode,
           e.variantClass);
    if (e.blockIndex == KFILE_HASH_DELETED) {
      printf("%6s  %10s  %10s  %10s  %-8s  %s\n", "-", "-", "-", "-", "deleted", name.c_str());
    } else if (e.blockIndex >= view.blocks.size()) {
      printf("%6u  %10s  %10s  %10s  %-8s  %s\n", e.blockIndex, "-", "-", "-", "no-block",
             name.c_str());
    } else {
      const BLOCKENTRY &b = view.blocks[e.blockIndex];
      // The two spaces before the name are printed only when there is one, so that a row without a
      // name ends at its flag words.
      printf("%6u  %10u  %10u  %10u  %08X  %s%s%s\n", e.blockIndex, b.dataOffset, b.storedSize,
             b.fileSize, b.flags, FlagWords(b.flags).c_str(), name.empty() ? "" : "  ",
             name.c_str());
    }
  }
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}
