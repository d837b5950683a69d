// An archive's signature file as `rxa sign`, `verify` and `show` see it in its file: where it
// lies, whether it is reserved (72 zero bytes that a build without a key left for `rxa sign`) or
// filled, and the in-place write that fills it. The digest counts the file's bytes as zeros, so
// filling it changes no other byte of the archive and nothing moves (RxaWriter.h has the file's
// layout, docs/archive-format.md the reserved form).
#pragma once
#include <stdint.h>

#include <string>

#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaTypes.h"

enum RXASIGNATURESTATE {
  RXA_SIGNATURE_ABSENT,    // the archive holds no "(signature)"
  RXA_SIGNATURE_UNUSABLE,  // one that is not a plain file of RXA_SIGNATURE_SIZE bytes inside
                           // the archive, which nothing can fill in place
  RXA_SIGNATURE_RESERVED,  // its bytes are all zero: reserved for signing, not signed yet
  RXA_SIGNATURE_FILLED,    // it holds other bytes: a signature, good or bad
};

struct RXASIGNATUREFILE {
  RXASIGNATURESTATE state = RXA_SIGNATURE_ABSENT;
  uint64_t at = 0;  // the file offset of its first byte, for RESERVED and FILLED
  uint8_t bytes[RXA_SIGNATURE_SIZE] = {};  // what it holds now, likewise
};

// The signature file of the archive that view shows (RxaInspect of the same file) in the file at
// path (native), found by its name's hash as the reader finds it, into *file. False only when
// its bytes cannot be read, with *error.
bool RxaSignatureOf(const std::string &path, const RXAVIEW &view, RXASIGNATUREFILE *file,
                    RXAERROR *error);

// The state in words for a line: "absent", "not a signature file that can be filled",
// "reserved for signing, not signed yet", "filled".
const char *RxaSignatureWords(RXASIGNATURESTATE state);

// The state as one word for --json: "absent", "unusable", "reserved", "filled".
const char *RxaSignatureKey(RXASIGNATURESTATE state);

// Signs the archive of view in the file at path in place with the private key pem: the
// signature over the archive, the signature file's range counted as zeros, then version 0, four
// zero bytes and the signature written into file's range, flushed to the disk. Nothing but
// those RXA_SIGNATURE_SIZE bytes is written, and nothing at all when the key or the reading
// fails. file must be RESERVED or FILLED. False with *error (a key library failure is
// ERROR_INVALID_DATA for the key, the system's code for the file).
bool RxaSignatureFill(const std::string &path, const RXAVIEW &view, const RXASIGNATUREFILE &file,
                      const std::string &pem, RXAERROR *error);

// Writes file's bytes (what the signature file held when RxaSignatureOf read it) back into its
// range of the file at path and flushes them: how a fill whose result does not verify is undone.
bool RxaSignatureRestore(const std::string &path, const RXASIGNATUREFILE &file, RXAERROR *error);
