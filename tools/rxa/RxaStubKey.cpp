// The stager program in front of a patch (RxaStubKey.h).
#include "tools/rxa/RxaStubKey.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "platform/PlatError.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaPeResource.h"
#include "tools/rxa/RxaSystem.h"

namespace {

// The key of a stager built for Windows: the data of its key resource, found through the
// program's resource directory, in each language it has.
bool PeStubKey(const RXABYTES &stub, std::string *blob, RXAERROR *error) {
  // A program may hold the key once per language, so each copy is checked and they must agree byte
  // for byte. The first copy lands in *blob, which RxaStubKey has emptied beforehand; that
  // emptiness marks "no copy seen yet" below.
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
  // The lookup can succeed with an empty list, and only this code, unlike ERROR_INVALID_DATA,
  // makes RxaPatchStubKey treat the stub as one without a key.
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
  // The terminating NUL is part of the search, so a longer string that merely begins with the name
  // does not count.
  const std::string name = std::string(KKEY_RESOURCE_NAME) + '\0';
  const auto begin = stub.begin(), end = stub.end();
  const bool named = std::search(begin, end, name.begin(), name.end()) != end;
  bool found = false;
  // The search resumes one byte after each hit, not behind the whole blob, so a chance match of
  // the front cannot hide a real blob that overlaps it. Without the name in the program the loop
  // does not run at all.
  for (auto at = begin; named && (at = std::search(at, end, kFront, kFront + sizeof kFront)) != end;
       ++at) {
    // Later hits would have even fewer bytes left, so the search ends here instead of reading past
    // the stub.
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
  // The archive starts at the first byte, so there is no stub: success with an empty blob.
  if (view.headerOffset == 0) return true;
  FILE *file = RxaOpenStream(path, "rb");
  RXABYTES stub(view.headerOffset, 0);
  const bool read = file && fread(stub.data(), 1, stub.size(), file) == stub.size();
  // Taken before fclose, which may change errno. A zero, as a read cut short by the end of the
  // file can leave, becomes EIO below.
  const int failure = errno;
  if (file) fclose(file);
  if (!read) return RxaFailErrno(error, failure ? failure : EIO, "cannot be read");
  RXAERROR keyError;
  // RxaStubKey leaves *blob empty when it finds no key, so the caller tells "no key" from a key by
  // the blob, not by the return value.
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

std::string RxaStubArchiveProblem(const RXABYTES &stub) {
  RXAVIEW view;
  // The inspection failing is the good case here, so its error is not asked for.
  if (!RxaInspectBytes(stub, &view, nullptr)) return "";
  return "carries an archive already (a patch, not the stager program alone): give the stager "
         "itself";
}
