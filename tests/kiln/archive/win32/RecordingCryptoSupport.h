// The recording stand-in for advapi32 (RecordingCrypto.cpp) as the signature check's tests use
// it: loaded once by the test program and kept loaded, so that its record outlives the check's
// own loads. Apart from the archive headers, which <windows.h> cannot sit beside.
#pragma once
#include <string>
#include <vector>

// The stand-in's path as Windows reaches it, to give to PlatCryptoSetLibraryName.
const std::string &RecordingCryptoPath();

// Loads the stand-in; false when it cannot be loaded or lacks its own functions.
bool RecordingCryptoLoad();

// The calls recorded since the last clear, one line each (RecordingCrypto.cpp has the form).
std::vector<std::string> RecordingCryptoCalls();

// Empties the record and withdraws a failure asked for.
void RecordingCryptoClear();

// Makes the next call of the function named fail with NTE_FAIL.
void RecordingCryptoFailNext(const char *name);
