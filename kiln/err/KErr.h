// Error codes and their texts.
//
// Every Kiln operation that fails returns 0 and leaves a 32-bit code in the calling thread's
// last-error value. A code is either a platform error number (PlatError.h: 2, 5, 87, ...) or a
// facility code laid out like an HRESULT: bit 31 set, the facility in bits 16 to 27, a 16-bit
// number below. Kiln's own codes have facility 0x510; the message table the program carries
// also serves the two foreign facilities 0x876 and 0x878.
#pragma once
#include <stdint.h>

constexpr uint32_t KILN_ERROR_ASSERTION = 0x85100000;
constexpr uint32_t KILN_ERROR_BAD_ARGUMENT = 0x85100065;
constexpr uint32_t KILN_ERROR_GAME_ALREADY_STARTED = 0x85100066;
constexpr uint32_t KILN_ERROR_GAME_FULL = 0x85100067;
constexpr uint32_t KILN_ERROR_GAME_NOT_FOUND = 0x85100068;
constexpr uint32_t KILN_ERROR_GAME_TERMINATED = 0x85100069;
constexpr uint32_t KILN_ERROR_INVALID_PLAYER = 0x8510006A;
constexpr uint32_t KILN_ERROR_NO_MESSAGES_WAITING = 0x8510006B;
constexpr uint32_t KILN_ERROR_NOT_ARCHIVE = 0x8510006C;
constexpr uint32_t KILN_ERROR_NOT_ENOUGH_ARGUMENTS = 0x8510006D;
constexpr uint32_t KILN_ERROR_NOT_IMPLEMENTED = 0x8510006E;
constexpr uint32_t KILN_ERROR_NOT_IN_ARCHIVE = 0x8510006F;
constexpr uint32_t KILN_ERROR_NOT_IN_GAME = 0x85100070;
constexpr uint32_t KILN_ERROR_NOT_INITIALIZED = 0x85100071;
constexpr uint32_t KILN_ERROR_NOT_PLAYING = 0x85100072;
constexpr uint32_t KILN_ERROR_NOT_REGISTERED = 0x85100073;
constexpr uint32_t KILN_ERROR_REQUIRES_CODEC = 0x85100074;  // 0x85100075 and 0x85100076 share its text
constexpr uint32_t KILN_ERROR_REQUIRES_UPGRADE = 0x85100077;
constexpr uint32_t KILN_ERROR_STILL_ACTIVE = 0x85100078;
constexpr uint32_t KILN_ERROR_VERSION_MISMATCH = 0x85100079;
constexpr uint32_t KILN_ERROR_BLOCK_NOT_ALLOCATED = 0x8510007A;
constexpr uint32_t KILN_ERROR_BLOCK_CORRUPTED = 0x8510007B;
constexpr uint32_t KILN_ERROR_INVALID_BLOCK = 0x8510007C;
constexpr uint32_t KILN_ERROR_MEMORY_NOT_INITIALIZED = 0x8510007D;
constexpr uint32_t KILN_ERROR_MEMORY_LEAK = 0x8510007E;
constexpr uint32_t KILN_ERROR_HANDLE_LEAK = 0x8510007F;
constexpr uint32_t KILN_ERROR_ARRAY_BOUNDS = 0x85100080;
constexpr uint32_t KILN_ERROR_FREE_NULL = 0x85100081;
constexpr uint32_t KILN_ERROR_FILE_CORRUPT = 0x85100083;
constexpr uint32_t KILN_ERROR_FATAL = 0x85100084;
constexpr uint32_t KILN_ERROR_GAME_TYPE_UNAVAILABLE = 0x85100085;

// Stores code as the calling thread's last-error value. Takes no lock.
void KErrSetCode(uint32_t code);

// The calling thread's last-error value. Read it right after the failed call, before any other
// call that may change it. Takes no lock.
uint32_t KErrGetCode(void);

// Stores the text of code, as the message table or the system gives it (with its trailing
// CR LF), in buffer of size bytes. Returns 1 when a text was stored; 0 when buffer is null or size
// is 0 (code 87), when no table knows code, or when the text does not fit (the buffer then holds
// an empty text and the lookup's own code is the last error). Facility codes 0x510, 0x876 and
// 0x878 are served by the program's own table only, never by the system's texts. Takes the module
// lock while it finds the table that serves code, not while it copies the text.
int KErrCodeText(uint32_t code, char *buffer, uint32_t size);

// Releases the table of message sources and the module lock; returns 1. The module may be used
// again afterwards and then builds them anew.
int KErrShutdown(void);

// The fatal error report: writes one line to the debugger output and shows a box that describes
// code, the program and the place (tag, with line as the source line or, when negative, as a
// selector: -1 function, -2 object type, -3 handle kind, -4 data file), then ends the process
// with exitCode unless the user, asked (ask non-zero), chose to go on. Returns 1 when the user
// chose to go on; 0 when the report was suppressed (another one is being shown, or one has
// already decided to end the process). Needs no memory from the memory manager. Holds the
// module lock while the box is shown.
int KErrShowFatal(uint32_t code, const char *tag, int32_t line, const char *extra, int ask,
                  uint32_t exitCode);

// Reports a resource handle of kind ("HKARCHIVE", "HKFILE") left open at shutdown, when the
// registry switch "Debug Memory" was on at the first call: a fatal report that asks whether to
// terminate. Returns what the report returns (1: go on); 0 at once when the switch is off.
int KErrReportHandleLeak(const char *kind);
