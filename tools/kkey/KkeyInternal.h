// What the key code of both systems shares (KkeyCommon.cpp) and what each system's key files
// give it (KkeyFile.cpp on Linux, KkeyFileWin32.cpp on Windows). Not for use outside
// tools/kkey/.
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

// Whether anything (a link included, not followed) has the name path.
bool KkeyPathExists(const std::string &path);

// Removes the file at path; a failure is not reported, since the callers remove only what they
// have just written and are already failing for another reason.
void KkeyPathRemove(const std::string &path);
