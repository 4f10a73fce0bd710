// The tests' one builder of WAV files, from their fields (broken ones too)
// or as a plain PCM file, the reader of the machine's capture files and the
// level of a channel of one.
#ifndef VARNEK_TESTS_SUPPORT_WAV_FILES_H
#define VARNEK_TESTS_SUPPORT_WAV_FILES_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine/time_units.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"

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

// A well-formed PCM WAV file of `channels` channels of `bits`-bit samples:
// a 16-byte format chunk and the data right after it.
inline Bytes WavFile(const Bytes& data, int bits, std::uint32_t rateHz = 11025,
                     std::uint16_t channels = 1) {
    WavLayout layout;
    layout.channels = channels;
    layout.rate_hz = rateHz;
    layout.blockAlign = static_cast<std::uint16_t>(bits / 8 * channels);
    layout.byteRate = rateHz * layout.blockAlign;
    layout.bitsPerSample = static_cast<std::uint16_t>(bits);
    layout.dataLength = static_cast<std::uint32_t>(data.size());
    layout.data = data;
    return WavBytes(layout);
}

// A capture file as read back: its stereo frames, or what is wrong with it.
struct Capture {
    std::string problem;  // empty when the file is a well-formed capture
    std::vector<std::int16_t> left;
    std::vector<std::int16_t> right;
};

// Reads the machine's capture file at `path`: 16-bit stereo PCM at the
// audio output's rate, with every header field checked against the file's
// length.
inline Capture ReadCapture(const std::string& path) {
    constexpr auto kRateHz = static_cast<std::uint32_t>(vnpc::kAudioRateHz);
    Capture capture;
    const Bytes b = ReadBytes(path);
    if (b.size() < 44) {
        capture.problem = "shorter than a WAV header: " + std::to_string(b.size()) + " bytes";
        return capture;
    }
    const std::uint32_t dataBytes = ReadLE32(b, 40);
    const bool header =
        std::memcmp(&b[0], "RIFF", 4) == 0 && std::memcmp(&b[8], "WAVEfmt ", 8) == 0 &&
        ReadLE32(b, 16) == 16 && ReadLE16(b, 20) == 1 && ReadLE16(b, 22) == 2 &&
        ReadLE32(b, 24) == kRateHz && ReadLE32(b, 28) == kRateHz * 4 && ReadLE16(b, 32) == 4 &&
        ReadLE16(b, 34) == 16 && std::memcmp(&b[36], "data", 4) == 0;
    if (!header) {
        capture.problem = "the header is not 44.1 kHz 16-bit stereo PCM";
        return capture;
    }
    if (ReadLE32(b, 4) != 36 + dataBytes || b.size() != 44 + std::size_t(dataBytes) ||
        dataBytes % 4 != 0) {
        capture.problem = "sizes disagree: RIFF " + std::to_string(ReadLE32(b, 4)) + ", data " +
                          std::to_string(dataBytes) + ", file " + std::to_string(b.size());
        return capture;
    }
    for (std::size_t at = 44; at < b.size(); at += 4) {
        capture.left.push_back(static_cast<std::int16_t>(ReadLE16(b, at)));
        capture.right.push_back(static_cast<std::int16_t>(ReadLE16(b, at + 2)));
    }
    return capture;
}

// The root mean square of one channel's samples over [from, to), those past
// its end counting as silence; 0 for an empty span.
inline double Rms(const std::vector<std::int16_t>& channel, std::size_t from, std::size_t to) {
    if (to <= from) return 0;
    double sum = 0;
    for (std::size_t i = from; i < to && i < channel.size(); i++)
        sum += double(channel[i]) * channel[i];
    return std::sqrt(sum / double(to - from));
}

// The sample tests' mono file of `dataBytes` of patterned data.
inline WavLayout MonoWav(std::uint32_t dataBytes, std::uint16_t blockAlign = 1) {
    WavLayout layout;
    layout.blockAlign = blockAlign;
    layout.bitsPerSample = static_cast<std::uint16_t>(8 * blockAlign);
    layout.dataLength = dataBytes;
    layout.data = Pattern(dataBytes, dataBytes + blockAlign);
    return layout;
}

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_WAV_FILES_H
