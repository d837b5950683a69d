// The system's version: one text for the stager's log header and every program's --version, so
// that a log and the programs that made its patch always name the same release.
#pragma once

#define STAGER_VERSION "2.23"

// "NAME v2.23 compiled on Mar 17 2000", the build date as the compiler gives it for the file
// that expands it (each program's entry point, built with the program).
#define STAGER_VERSION_LINE(name) name " v" STAGER_VERSION " compiled on " __DATE__
