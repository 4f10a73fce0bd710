// printf into a std::string; see text_format.h.
#include "tools/common/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace vntools {

std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    // This pass only measures the text and uses up the argument list, so the second pass needs the
    // copy.
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? std::size_t(length) : 0, '\0');
    // The extra byte is for the NUL, which lands on the string's own terminator.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string Printable(const std::string& text) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex digits.
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += Format("\\x%02X", c);
        }
    }
    return out;
}

}  // namespace vntools
