// What the tools that play through the library (vnplay, vnrender) do alike
// around it: find the folder of their own program file, where the driver
// files lie; start the library without its banner and key wait; and end
// the session that VN_Init and VN_SetTimerRate began.
#ifndef VARNEK_TOOLS_COMMON_LIBRARY_SESSION_H
#define VARNEK_TOOLS_COMMON_LIBRARY_SESSION_H

#include <cstdint>
#include <string>

#include "lib/varnek.h"

namespace vntools {

// The folder this program's file lies in; empty when it cannot be told.
std::string ProgramFolder();

// VN_Init, which shows the library's banner and waits for a key: the banner
// goes nowhere, and the key comes from a pipe that holds one, put in place
// of standard input for the call. With `keysFromTerminal` the terminal's
// raw mode is taken first, so that the program's keys come from the
// terminal afterwards. The signals that restore the terminal wait
// meanwhile, so they never find the pipe where the terminal belongs.
// Returns what VN_Init returned.
std::int8_t InitQuietly(SetupRecord& setup, std::int8_t voicesWanted, bool keysFromTerminal);

// The timer given back, then the library shut down.
void EndLibrarySession();

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_LIBRARY_SESSION_H
