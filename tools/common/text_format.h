// printf into a std::string, for the tools' reports and screens, and names
// from files made safe to print.
#ifndef VARNEK_TOOLS_COMMON_TEXT_FORMAT_H
#define VARNEK_TOOLS_COMMON_TEXT_FORMAT_H

#include <string>

namespace vntools {

// The whole text, however long.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A name or text read from a file, as it may reach a terminal: every byte
// outside printable ASCII (control bytes, DEL, and bytes of 0x80 and above,
// which some terminals take as controls too), the backslash and the double
// quote become \xNN, so that no file can move the cursor, set the window's
// title or clear the screen, and a quoted name stays one visible string.
std::string Printable(const std::string& text);

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_TEXT_FORMAT_H
