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
