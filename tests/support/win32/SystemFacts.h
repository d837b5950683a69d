// The system's facts on Windows: error texts are the system's message texts, and libraries are
// DLLs. SystemText is defined in SystemFacts.cpp beside this file, which alone sees <windows.h>.
#pragma once
#include <stdint.h>

#include <string>

// The system's text of code (FormatMessage); empty when it has none.
std::string SystemText(uint32_t code);

constexpr const char kNoSuchLibrary[] = "kiln-none.dll";
// Always there, and it has none of the CryptoAPI functions.
constexpr const char kLibraryWithoutCrypto[] = "version.dll";
