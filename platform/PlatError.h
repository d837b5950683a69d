// The platform's last-error value and the error numbers the system uses.
//
// The system keeps the error numbers of the platform it was first written for, because the run
// log and the tests show them. Every platform call that fails leaves one of these in the calling
// thread's last-error value. On Windows they are the system's own numbers and the last-error
// value is the system's; on Linux it is a value of this layer's, and errno values are mapped
// onto the numbers through one table (PlatErrnoTable.cpp), which the Windows build also uses
// for the few errno values its C runtime gives (file streams).
#pragma once
#include <stdint.h>

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_OUTOFMEMORY = 14;
constexpr uint32_t ERROR_WRITE_PROTECT = 19;
constexpr uint32_t ERROR_NOT_READY = 21;
constexpr uint32_t ERROR_SEEK = 25;
constexpr uint32_t ERROR_WRITE_FAULT = 29;
constexpr uint32_t ERROR_READ_FAULT = 30;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t ERROR_HANDLE_EOF = 38;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
constexpr uint32_t ERROR_BAD_PATHNAME = 161;
constexpr uint32_t ERROR_BUSY = 170;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
constexpr uint32_t ERROR_MORE_DATA = 234;
constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t ERROR_DIRECTORY = 267;
constexpr uint32_t ERROR_MR_MID_NOT_FOUND = 317;
constexpr uint32_t ERROR_INVALID_ADDRESS = 487;
constexpr uint32_t ERROR_NOACCESS = 998;
constexpr uint32_t ERROR_FILE_INVALID = 1006;
constexpr uint32_t ERROR_BADDB = 1009;
constexpr uint32_t ERROR_CANTOPEN = 1011;
constexpr uint32_t ERROR_CANTREAD = 1012;
constexpr uint32_t ERROR_CANTWRITE = 1013;
constexpr uint32_t ERROR_REGISTRY_IO_FAILED = 1016;
constexpr uint32_t ERROR_KEY_DELETED = 1018;
constexpr uint32_t ERROR_IO_DEVICE = 1117;
constexpr uint32_t ERROR_NOT_AUTHENTICATED = 1244;
constexpr uint32_t ERROR_INTERNAL_ERROR = 1359;
constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr uint32_t ERROR_CONTROL_ID_NOT_FOUND = 1421;
constexpr uint32_t ERROR_TIMEOUT = 1460;
constexpr uint32_t ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr uint32_t ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr uint32_t ERROR_RESOURCE_LANG_NOT_FOUND = 1815;

// Stores code as the calling thread's last-error value. Needs no lock: the value is per thread.
void PlatSetLastError(uint32_t code);

// The calling thread's last-error value; 0 in a thread that never set one.
uint32_t PlatGetLastError(void);

// The system error number for a C-runtime errno value (ERROR_GEN_FAILURE for one the table
// lacks). The table names errno values by their symbols, so it holds for either C runtime.
uint32_t PlatErrorFromErrno(int errnoValue);

// The errno value whose text describes code, or 0 when code is not one that an errno maps to.
// When several errno values map to code, the one named first in the table is given.
int PlatErrorToErrno(uint32_t code);

// Sets the last-error value from errnoValue through the table; returns the code it set.
uint32_t PlatSetLastErrorFromErrno(int errnoValue);
