// printf into a std::string, for the tools' reports and screens.
#ifndef VARNEK_TOOLS_COMMON_TEXT_FORMAT_H
#define VARNEK_TOOLS_COMMON_TEXT_FORMAT_H

#include <string>

namespace vntools {

// The whole text, however long.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_TEXT_FORMAT_H
