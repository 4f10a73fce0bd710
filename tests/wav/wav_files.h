// WAV files made from their fields, for the sample tests.
#ifndef VARNEK_TESTS_WAV_FILES_H
#define VARNEK_TESTS_WAV_FILES_H

#include <cstdint>

#include "tests/songs/fixture_support.h"

namespace vntest {

struct WavSpec {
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

// Where the sample data starts in WavBytes(spec).
inline std::size_t DataOffset(const WavSpec& spec) {
    return 36 + spec.formatExtension.size() + spec.between.size() + 8;
}

inline Bytes WavBytes(const WavSpec& spec) {
    Bytes out;
    AppendText(out, spec.riffId);
    AppendLE32(out, static_cast<std::uint32_t>(DataOffset(spec) - 8 + spec.data.size()));
    AppendText(out, spec.waveId);
    AppendText(out, spec.formatId);
    AppendLE32(out, static_cast<std::uint32_t>(16 + spec.formatExtension.size()));
    AppendLE16(out, spec.formatTag);
    AppendLE16(out, spec.channels);
    AppendLE32(out, spec.rate_hz);
    AppendLE32(out, spec.byteRate);
    AppendLE16(out, spec.blockAlign);
    AppendLE16(out, spec.bitsPerSample);
    Append(out, spec.formatExtension);
    Append(out, spec.between);
    AppendText(out, spec.dataId);
    AppendLE32(out, spec.dataLength);
    Append(out, spec.data);
    return out;
}

inline WavSpec MonoWav(std::uint32_t dataBytes, std::uint16_t blockAlign = 1) {
    WavSpec spec;
    spec.blockAlign = blockAlign;
    spec.bitsPerSample = static_cast<std::uint16_t>(8 * blockAlign);
    spec.dataLength = dataBytes;
    spec.data = Pattern(dataBytes, dataBytes + blockAlign);
    return spec;
}

}  // namespace vntest

#endif  // VARNEK_TESTS_WAV_FILES_H
