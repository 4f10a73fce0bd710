// Building files byte by byte in tests: every test states the bytes it
// hands to a loader or a tool.
#ifndef VARNEK_TESTS_SUPPORT_BYTES_H
#define VARNEK_TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/common/midi_track_bytes.h"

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
inline std::uint16_t ReadLE16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t ReadLE32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// A delta time or length as a MIDI track writes it (tools/common).
using vntools::AppendVarLen;
inline void AppendText(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}
inline void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Bytes whose values depend on a seed and the position, so that a byte
// taken from the wrong place shows.
inline Bytes Pattern(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

inline std::uint32_t ByteSum(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += bytes[i];
    return sum;
}

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_BYTES_H
