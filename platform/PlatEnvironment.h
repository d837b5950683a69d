// The process environment as the system's texts refer to it: "%NAME%" stands for the value of
// the environment variable NAME. Registry values of the expandable type are written that way,
// so that one value holds whatever the variable says on the machine that reads it.
//
// Names match exactly first; when no variable has the exact name, one whose name differs only
// in ASCII case is taken (the smallest such name by byte order, so the choice does not depend
// on the environment's order), because the texts were written for a system whose variable names
// are case-blind. On Windows (ExpandEnvironmentStringsA) the environment is case-blind itself
// and holds one variable for all cases of a name. The environment is read without a lock: call
// this while no other thread changes it.
#pragma once
#include <stdint.h>

// Copies source into destination (size bytes) with every "%NAME%" replaced by NAME's value.
// Whatever is no reference stays as it stands: an unknown "%NAME%" with both its percent signs,
// "%%" (no escape: a text keeps every percent sign it has), a name holding '=' (no variable can
// have one), and a '%' with no '%' after it. The text is scanned once from the front, and a
// value is never scanned again. Returns the length of the whole result, terminator included;
// when that exceeds size, destination holds the empty text (when size is not 0) and nothing
// more, so a caller asks again with that room. A null destination with size 0 only measures.
// 0 on failure: ERROR_INVALID_PARAMETER for a null source or a null destination with room;
// ERROR_INSUFFICIENT_BUFFER for a result of 4 GiB or more (on Windows, the system's code for a
// text past its limit of 32 K characters).
uint32_t PlatExpandEnvironmentStrings(const char *source, char *destination, uint32_t size);
