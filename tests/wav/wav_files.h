// WAV files made from their fields, for the sample tests.
#ifndef VARNEK_TESTS_WAV_FILES_H
#define VARNEK_TESTS_WAV_FILES_H

#include <cstdint>

#include "tests/support/bytes.h"

namespace vntest {

struct WavLayout {
    const char* riffId = "RIFF";
    const char* waveId = "WAVE";
    const char* formatId = "fmt ";
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate_hz = 11025;
    std::uint32_t byteRate = 11025;
    std::uint16_t blockAlign = 1;
    std::uint16_t bitsPerSample = 8;
    Bytes formatExtension;  // body bytes after the first 16; the size counts them
    Bytes between;          // chunks between the format and the data chunk
    const char* dataId = "data";
    std::uint32_t dataLength = 0;
    Bytes data;  // may be shorter than dataLength
};

inline Bytes Chunk(const char* id, const Bytes& body) {
    Bytes out;
    AppendText(out, id);
    AppendLE32(out, static_cast<std::uint32_t>(body.size()));
    Append(out, body);
    return out;
}

// Where the sample data starts in WavBytes(layout).
inline std::size_t DataOffset(const WavLayout& layout) {
    return 36 + layout.formatExtension.size() + layout.between.size() + 8;
}

inline Bytes WavBytes(const WavLayout& layout) {
    Bytes out;
    AppendText(out, layout.riffId);
    AppendLE32(out, static_cast<std::uint32_t>(DataOffset(layout) - 8 + layout.data.size()));
    AppendText(out, layout.waveId);
    AppendText(out, layout.formatId);
    AppendLE32(out, static_cast<std::uint32_t>(16 + layout.formatExtension.size()));
    AppendLE16(out, layout.formatTag);
    AppendLE16(out, layout.channels);
    AppendLE32(out, layout.rate_hz);
    AppendLE32(out, layout.byteRate);
    AppendLE16(out, layout.blockAlign);
    AppendLE16(out, layout.bitsPerSample);
    Append(out, layout.formatExtension);
    Append(out, layout.between);
    AppendText(out, layout.dataId);
    AppendLE32(out, layout.dataLength);
    Append(out, layout.data);
    return out;
}

inline WavLayout MonoWav(std::uint32_t dataBytes, std::uint16_t blockAlign = 1) {
    WavLayout layout;
    layout.blockAlign = blockAlign;
    layout.bitsPerSample = static_cast<std::uint16_t>(8 * blockAlign);
    layout.dataLength = dataBytes;
    layout.data = Pattern(dataBytes, dataBytes + blockAlign);
    return layout;
}

}  // namespace vntest

#endif  // VARNEK_TESTS_WAV_FILES_H
