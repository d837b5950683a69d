// What the key code of both systems shares (KkeyCommon.cpp), for each system's signer
// (KkeySignPosix.cpp, KkeySignWin32.cpp) and key file reader (KkeyFilePosix.cpp,
// KkeyFileWin32.cpp). Not for use outside tools/kkey/.
#pragma once
#include <stdint.h>

#include <string>

#include "tools/kkey/Kkey.h"

// Fills *error (when not null) with code and text, no errno; returns false, for a caller's
// `return KkeyFail(...)`.
bool KkeyFail(KKEYERROR *error, uint32_t code, const std::string &text);

// The blob's 32-bit fields, least significant byte first.
void KkeyPut32(KKEYBYTES *out, uint32_t value);
uint32_t KkeyGet32(const uint8_t *at);

// Zeroes the bytes of chunk (length bytes read from the file offset at) that lie in the range of
// zeroSize bytes at zeroOffset: the part of a read that a signature digests as zeros.
void KkeyZeroRange(uint8_t *chunk, uint64_t at, size_t length, uint64_t zeroOffset,
                   uint64_t zeroSize);
