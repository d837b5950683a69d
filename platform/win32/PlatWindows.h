// The one way the win32 backend reaches <windows.h>.
//
// Include this header LAST, after every project header. Our headers declare the error codes
// (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ...) as constexpr values; <windows.h> defines the same
// names as macros with the same values. Seen in this order the macros only replace later uses
// of the names with the same numbers; seen in the other order the macros would rewrite our own
// declarations into "constexpr uint32_t 2L = 2L;" and break the build.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
