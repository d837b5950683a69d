// What the tests expect of the system under them where Linux and Windows differ: the text the
// system gives for an error code and the names of libraries that a load must not find or must
// find without the cryptography functions. One version for each system.
//   std::string SystemText(uint32_t code)   the system's text of code with its "\r\n";
//   kNoSuchLibrary, kLibraryWithoutCrypto  library names.
#pragma once
#ifdef _WIN32
#include "tests/support/win32/SystemFacts.h"
#else
#include "tests/support/posix/SystemFacts.h"
#endif
