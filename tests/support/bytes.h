// Building files byte by byte in tests: every test states the bytes it
// hands to a loader or a tool.
#ifndef VARNEK_TESTS_SUPPORT_BYTES_H
#define VARNEK_TESTS_SUPPORT_BYTES_H

#include <cstdint>
#include <string_view>
#include <vector>

namespace vntest {

using Bytes = std::vector<std::uint8_t>;

inline void AppendBE16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void AppendBE32(Bytes& out, std::uint32_t v) {
    AppendBE16(out, v >> 16);
    AppendBE16(out, v & 0xFFFFu);
}
inline void AppendLE16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void AppendLE32(Bytes& out, std::uint32_t v) {
    AppendLE16(out, v & 0xFFFFu);
    AppendLE16(out, v >> 16);
}
inline void AppendText(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}
inline void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_BYTES_H
