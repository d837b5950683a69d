// rxa sign: the signature file that a build without a key reserved, filled in place on the
// machine that holds the key, which then needs neither the game trees nor the stub. Every check
// comes before the one write of the signature file's bytes (RxaSignature.h), and the result is
// checked by the library's own check before sign reports success; a result that does not verify
// is undone, so a failed sign leaves the patch as it was.

#include <stdio.h>

#include <string>

#include "kiln/archive/KArchive.h"
#include "platform/PlatError.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaSignature.h"
#include "tools/rxa/RxaStubKey.h"

namespace {

const char kSignHelp[] =
    "Usage: rxa sign PATCH --key KEY.pem [--force]\n"
    "\n"
    "Signs PATCH in place with the 512-bit RSA private key in KEY.pem (see rxa keygen): fills\n"
    "the signature file \"(signature)\" that rxa build and rxa make-patch reserve when they are\n"
    "given no --sign. Only that file's 72 bytes are written; the digest counts them as zeros,\n"
    "so nothing else of the patch changes or moves, and the machine that holds the key needs\n"
    "the patch alone. PATCH is a patch or any archive that rxa built. The result is checked as\n"
    "the stager checks it before sign ends; when that or anything else fails, PATCH is left as\n"
    "it was.\n"
    "\n"
    "Refused, with nothing written: an archive with no signature file to fill, or one that is\n"
    "not a plain file of 72 bytes; an archive that is signed already; a patch whose stager\n"
    "carries another key than KEY.pem's; and a Windows patch that carries an Authenticode\n"
    "signature already, which the new bytes would break: sign with rxa sign first, then for\n"
    "Windows.\n"
    "\n"
    "  --key KEY.pem  the private key to sign with\n"
    "  --force        sign all the same, with a warning, an archive that is signed already\n"
    "                 (its signature is replaced) or a patch whose stager carries another key\n";

// The refusal line of what sign never does; returns kExitFailed.
int Refused(const std::string &subject, const std::string &what) {
  fprintf(stderr, "rxa: %s: %s\n", subject.c_str(), what.c_str());
  return kExitFailed;
}

// The verdict of the library's check of the archive at path against blob.
uint32_t Checked(const std::string &path, const KKEYBYTES &blob) {
  uint32_t verdict = KARCHIVE_AUTH_NO_VERDICT;
  ARCHIVEREC *archive = OpenArchive(path);
  if (!archive) return verdict;
  KArchiveAuthenticateWithKey(archive, blob.data(), (uint32_t)blob.size(), &verdict);
  KArchiveClose(archive);
  return verdict;
}

}  // namespace

int Sign(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"--key"}, {"--force"}, &args, &problem)) {
    return Usage(problem.c_str(), kSignHelp);
  }
  if (args.help) return Help(kSignHelp);
  if (args.operands.size() != 1) return Usage("sign takes one PATCH", kSignHelp);
  std::string keyPath;
  bool force = false;
  for (const auto &option : args.options) {
    if (option.first == "--key") {
      keyPath = option.second;
      if (keyPath.empty()) return Usage("--key takes a key file", kSignHelp);
    } else {
      force = true;
    }
  }
  if (keyPath.empty()) return Usage("sign needs --key KEY.pem", kSignHelp);
  const std::string &patch = args.operands[0];
  if (IsDirectory(patch)) return NotAFile("patch " + Quoted(patch));

  // The key is read before the patch, so that a wrong key costs no reading.
  std::string pem;
  KKEYBYTES blob;
  KKEYERROR keyError;
  if (!KkeyFileRead(keyPath, &pem, &keyError) || !KkeyPublicBlob(pem, &blob, &keyError)) {
    return KeyFailed("key " + Quoted(keyPath), keyError);
  }
  // The library opens it first, so that sign calls an archive what the stager calls one.
  ARCHIVEREC *archive = OpenArchive(patch);
  if (!archive) return kExitFailed;
  KArchiveClose(archive);
  const std::string native = LibraryNative(patch);
  RXAVIEW view;
  RXAERROR error;
  if (!RxaInspect(native, &view, &error)) {
    return Failed("archive " + Quoted(patch), error.text, error.code);
  }
  const std::string subject = (view.headerOffset ? "patch " : "archive ") + Quoted(patch);
  // Authenticode's digest covers the archive, signature file and all.
  if (view.certificateSize > 0) {
    return Refused(subject, "carries an Authenticode signature (a certificate table) already, "
                            "which signing the archive would break: sign with rxa sign first, "
                            "then for Windows");
  }
  RXASIGNATUREFILE file;
  if (!RxaSignatureOf(native, view, &file, &error)) {
    return Failed(subject, error.text, error.code);
  }
  if (file.state == RXA_SIGNATURE_ABSENT) {
    return Refused(subject, "holds no signature file to fill (rxa build and make-patch reserve "
                            "one when they are given no --sign)");
  }
  if (file.state == RXA_SIGNATURE_UNUSABLE) {
    return Refused(subject, "has a signature file that is not a plain file of 72 bytes inside "
                            "the archive, which sign cannot fill");
  }
  if (file.state == RXA_SIGNATURE_FILLED &&
      !Refusal(force, subject,
               force ? "is signed already; its signature is replaced"
                     : "is signed already (--force replaces its signature)")) {
    return kExitFailed;
  }
  // The stager checks the patch with the key built into it; another key's signature would make
  // a patch that no player's run accepts.
  std::string stubKey;
  if (!RxaPatchStubKey(native, &stubKey, &error)) {
    return Failed("stub of " + Quoted(patch), error.text, error.code);
  }
  if (!stubKey.empty() && stubKey != std::string(blob.begin(), blob.end()) &&
      !Refusal(force, "key " + Quoted(keyPath),
               "is not the key built into the stub of " + Quoted(patch) +
                   ", so the stager would refuse the patch")) {
    return kExitFailed;
  }

  if (!RxaSignatureFill(native, view, file, pem, &error)) {
    return Failed(subject, error.text, error.code);
  }
  // Checked against the signing key itself: with --force the stub's may be another.
  const uint32_t verdict = Checked(patch, blob);
  if (verdict != KARCHIVE_AUTH_VERIFIED) {
    const char *name = AuthName(verdict);
    const std::string what = std::string("the signature written does not verify (") +
                             (name ? name : "an unknown result") + ")";
    if (!RxaSignatureRestore(native, file, &error)) {
      return Failed(subject, what + ", and its signature file cannot be put back: " + error.text,
                    error.code);
    }
    return Failed(subject, what + ", so it is left as it was", ERROR_INVALID_DATA);
  }
  Verbose("signed " + Quoted(patch) + ": the signature file at offset " +
          std::to_string(file.at));
  return kExitOk;
}
