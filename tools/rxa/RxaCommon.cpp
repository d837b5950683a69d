// What the rxa commands share (RxaCommon.h).
#include "tools/rxa/RxaCommon.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kiln/archive/KArchive.h"
#include "kiln/comp/KComp.h"
#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaPeResource.h"
#include "tools/rxa/RxaSystem.h"

int Usage(const char *problem, const char *help) {
  if (problem) fprintf(stderr, "rxa: %s\n", problem);
  const char *end = strstr(help, "\n\n");
  fwrite(help, 1, end ? (size_t)(end - help) + 1 : strlen(help), stderr);
  return kExitUsage;
}

int Help(const char *text) {
  fputs(text, stdout);
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

std::string CodeText(uint32_t code) {
  // Where the message table's text is a symbol, the line says it in words.
  switch (code) {
    case KILN_ERROR_NOT_ARCHIVE: return "not an RXA archive";
    case KILN_ERROR_NOT_IN_ARCHIVE: return "no file of that name in the archive";
    case KILN_ERROR_FILE_CORRUPT: return "the file data is corrupt";
    case KILN_ERROR_BAD_ARGUMENT: return "a value the library cannot take";
    case KILN_ERROR_NOT_IMPLEMENTED: return "not supported by this build";
    case KILN_ERROR_REQUIRES_CODEC:
    case KILN_ERROR_REQUIRES_CODEC + 1:
    case KILN_ERROR_REQUIRES_CODEC + 2: return "stored with a method the reader does not know";
    case KILN_ERROR_VERSION_MISMATCH: return "a version the reader does not know";
  }
  char text[512];
  if (KErrCodeText(code, text, sizeof text)) {
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ')) {
      text[--length] = '\0';
    }
    if (length > 0) return text;
  }
  snprintf(text, sizeof text, (code & 0x80000000u) ? "error 0x%08X" : "error %u", code);
  return text;
}

int Failed(const std::string &subject, const std::string &what, uint32_t code) {
  std::string line = "rxa: " + subject + ": ";
  if (!what.empty()) line += what + ": ";
  line += CodeText(code);
  fprintf(stderr, "%s\n", line.c_str());
  return kExitFailed;
}

int KeyFailed(const std::string &subject, const KKEYERROR &error) {
  const uint32_t code = error.errnoValue ? PlatErrorFromErrno(error.errnoValue) : error.code;
  return Failed(subject, error.text, code);
}

std::string Quoted(const std::string &text) {
  return "\"" + text + "\"";
}

bool PROGRESS::Due() {
  if (!terminal) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - start < std::chrono::milliseconds(500)) return false;
  if (now - last < std::chrono::milliseconds(100)) return false;
  last = now;
  shown = true;
  return true;
}

void PROGRESS::Step(const char *what, size_t done, size_t total) {
  if (!Due()) return;
  fprintf(stderr, "\rrxa: %s %zu of %zu", what, done, total);
  fflush(stderr);
}

void PROGRESS::Count(const char *what, size_t files, size_t totalFiles, uint64_t bytes,
                     uint64_t totalBytes) {
  if (!Due()) return;
  fprintf(stderr, "\r\033[Krxa: %s %zu of %zu files, %llu of %llu bytes", what, files, totalFiles,
          (unsigned long long)bytes, (unsigned long long)totalBytes);
  fflush(stderr);
}

void PROGRESS::Note(const char *what) {
  if (!terminal || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) {
    return;
  }
  shown = true;
  fprintf(stderr, "\r\033[Krxa: %s", what);
  fflush(stderr);
}

void PROGRESS::Done() {
  if (shown) fputs("\r\033[K", stderr);
  shown = false;
}

bool ParseArgs(int argc, char **argv, const std::vector<std::string> &valued,
               const std::vector<std::string> &flags, ARGS *args, std::string *problem) {
  bool ended = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (ended || arg.empty() || arg[0] != '-' || arg == "-") {
      args->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      ended = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      args->help = true;
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    const size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    }
    bool takesValue = false, isFlag = false;
    for (const std::string &v : valued) takesValue = takesValue || v == name;
    for (const std::string &f : flags) isFlag = isFlag || f == name;
    if (!isFlag && !takesValue) {
      *problem = "unknown option " + name;
      return false;
    }
    if (takesValue && !inlineValue) {
      if (i + 1 >= argc) {
        *problem = name + " takes a value";
        return false;
      }
      value = argv[++i];
    } else if (!takesValue && inlineValue) {
      *problem = name + " takes no value";
      return false;
    }
    args->options.push_back({name, value});
  }
  return true;
}

bool LibraryPath(const std::string &path, char *full) {
  const uint32_t length = PlatPathFull(path.c_str(), full, PLAT_MAX_PATH);
  return length > 0 && length < PLAT_MAX_PATH;
}

ARCHIVEREC *OpenArchive(const std::string &path, uint32_t flags) {
  char full[PLAT_MAX_PATH];
  if (!LibraryPath(path, full)) {
    Failed("archive " + Quoted(path), "", ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  ARCHIVEREC *archive = nullptr;
  if (!KArchiveOpen(full, 0, flags, &archive)) {
    Failed("archive " + Quoted(path), "", KErrGetCode());
    return nullptr;
  }
  return archive;
}

bool ParseCompress(const std::string &value, uint8_t *method, uint8_t *mask) {
  if (value == "implode") {
    *method = KFILE_COMPRESS_IMPLODE >> 8;
    return true;
  }
  if (value.rfind("multi:", 0) != 0) return false;
  uint8_t bits = 0;
  std::string list = value.substr(6) + "+";
  for (size_t start = 0, plus; (plus = list.find('+', start)) != std::string::npos; start = plus + 1) {
    const std::string part = list.substr(start, plus - start);
    uint8_t bit = part == "adpcm1" ? KCOMP_METHOD_ADPCM1 : part == "adpcm2" ? KCOMP_METHOD_ADPCM2
                : part == "huffman" ? KCOMP_METHOD_HUFFMAN : part == "implode" ? KCOMP_METHOD_IMPLODE : 0;
    if (!bit || (bits & bit)) return false;
    bits |= bit;
  }
  if ((bits & KCOMP_METHOD_ADPCM1) && (bits & KCOMP_METHOD_ADPCM2)) return false;
  *method = KFILE_COMPRESS_MULTI >> 8;
  *mask = bits;
  return true;
}

const char *AuthName(uint32_t result) {
  switch (result) {
    case KARCHIVE_AUTH_NO_VERDICT: return "KARCHIVE_AUTH_NO_VERDICT";
    case KARCHIVE_AUTH_UNSIGNED: return "KARCHIVE_AUTH_UNSIGNED";
    case KARCHIVE_AUTH_BAD: return "KARCHIVE_AUTH_BAD";
    case KARCHIVE_AUTH_UNKNOWN_VERSION: return "KARCHIVE_AUTH_UNKNOWN_VERSION";
    case KARCHIVE_AUTH_VERIFIED: return "KARCHIVE_AUTH_VERIFIED";
  }
  return nullptr;
}

namespace {

// The key of a stager built for Windows: the data of its key resource, found through the
// program's resource directory, in each language it has.
bool PeStubKey(const RXABYTES &stub, std::string *blob, RXAERROR *error) {
  std::vector<RXABYTES> found;
  if (!RxaPeResourceData(stub, KKEY_RESOURCE_TYPE, KKEY_RESOURCE_NAME, &found, error)) {
    return false;
  }
  for (const RXABYTES &data : found) {
    KKEYERROR check;
    if (!KkeyBlobCheck(data.data(), data.size(), &check)) {
      return RxaFail(error, ERROR_INVALID_DATA, "carries a key resource that " + check.text);
    }
    const std::string candidate(data.begin(), data.end());
    if (!blob->empty() && candidate != *blob) {
      blob->clear();
      return RxaFail(error, ERROR_INVALID_DATA, "carries more than one key");
    }
    *blob = candidate;
  }
  if (blob->empty()) return RxaFail(error, ERROR_RESOURCE_NAME_NOT_FOUND, "carries no key");
  return true;
}

}  // namespace

bool RxaStubKey(const RXABYTES &stub, std::string *blob, RXAERROR *error) {
  blob->clear();
  if (RxaPeIsImage(stub)) return PeStubKey(stub, blob, error);
  // A blob's fixed front: type 6, version 2, reserved 0, the algorithm 0x2400, "RSA1". The
  // rest (the bit count, the exponent, the modulus) is KkeyBlobCheck's to judge.
  static const uint8_t kFront[] = {0x06, 0x02, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00,
                                   'R',  'S',  'A',  '1'};
  const std::string name = std::string(KKEY_RESOURCE_NAME) + '\0';
  const auto begin = stub.begin(), end = stub.end();
  const bool named = std::search(begin, end, name.begin(), name.end()) != end;
  bool found = false;
  for (auto at = begin; named && (at = std::search(at, end, kFront, kFront + sizeof kFront)) != end;
       ++at) {
    if ((size_t)(end - at) < KKEY_BLOB_SIZE) break;
    if (!KkeyBlobCheck(&*at, KKEY_BLOB_SIZE, nullptr)) continue;
    const std::string candidate(at, at + KKEY_BLOB_SIZE);
    if (found && candidate != *blob) {
      if (error) *error = {ERROR_INVALID_DATA, "carries more than one key"};
      blob->clear();
      return false;
    }
    *blob = candidate;
    found = true;
  }
  if (!found && error) *error = {ERROR_RESOURCE_NAME_NOT_FOUND, "carries no key"};
  return found;
}

bool RxaPatchStubKey(const std::string &path, std::string *blob, RXAERROR *error) {
  blob->clear();
  RXAVIEW view;
  if (!RxaInspect(path, &view, error)) return false;
  if (view.headerOffset == 0) return true;
  FILE *file = RxaOpenStream(path, "rb");
  RXABYTES stub(view.headerOffset, 0);
  const bool read = file && fread(stub.data(), 1, stub.size(), file) == stub.size();
  const int failure = errno;
  if (file) fclose(file);
  if (!read) return RxaFailErrno(error, failure ? failure : EIO, "cannot be read");
  RXAERROR keyError;
  if (RxaStubKey(stub, blob, &keyError) || keyError.code == ERROR_RESOURCE_NAME_NOT_FOUND) {
    return true;
  }
  if (error) *error = keyError;
  return false;
}

std::string RxaSignedStubProblem(const RXABYTES &stub) {
  uint32_t offset = 0, size = 0;
  RxaCertificateTable(stub, &offset, &size);
  if (size == 0) return "";
  return "carries a certificate table (an Authenticode signature) already, which would not "
         "cover the archive: sign the patch, not the stub";
}

size_t RxaInstallLength(const std::string &dir) {
  size_t length = dir.size();
  while (length > 0 && (dir[length - 1] == '\\' || dir[length - 1] == '/')) --length;
  return length;
}

