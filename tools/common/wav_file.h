// PCM WAV files as the tools write and read them: a RIFF header, a 16-byte
// "fmt " chunk and a "data" chunk, 8-bit (unsigned, 128 is silence) or
// 16-bit (signed, little-endian) samples, mono or stereo.
#ifndef VARNEK_TOOLS_COMMON_WAV_FILE_H
#define VARNEK_TOOLS_COMMON_WAV_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vntools {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kWavHeaderBytes = 44;

struct WavFormat {
    std::uint32_t rateHz = 0;
    std::uint16_t channels = 1;  // 1 or 2
    std::uint16_t bits = 16;     // 8 or 16

    std::uint32_t FrameBytes() const { return std::uint32_t(channels) * (bits / 8u); }
};

// A WAV file's format and its sample bytes as stored (interleaved frames),
// with where they lay and what the header claimed, so that callers can tell
// a whole file (data chunk exactly the rest, RIFF size = file size - 8) from
// one whose header disagrees with its length.
struct WavSound {
    WavFormat format;
    Bytes data;
    std::size_t dataOffset = 0;           // of the first sample byte
    std::uint32_t declaredDataBytes = 0;  // the data chunk's size field
    std::uint32_t declaredRiffBytes = 0;  // the RIFF header's size field

    // The header agrees with a file of `fileBytes` that ends with the data.
    bool IsWhole(std::size_t fileBytes) const {
        return declaredRiffBytes == fileBytes - 8 && data.size() == declaredDataBytes &&
               dataOffset + declaredDataBytes == fileBytes;
    }

    std::size_t Frames() const { return data.size() / format.FrameBytes(); }
    // 16-bit files only: sample `frame` of `channel`.
    std::int16_t Sample16(std::size_t frame, unsigned channel) const;
};

// The whole file: header, format chunk, data chunk. `data` is the sample
// bytes as they go into the file; a trailing partial frame is kept.
Bytes EncodeWav(const WavFormat& format, const std::uint8_t* data, std::size_t size);
inline Bytes EncodeWav(const WavFormat& format, const Bytes& data) {
    return EncodeWav(format, data.data(), data.size());
}

// Reads a WAV image: walks the chunks after the RIFF header (every size
// checked against the image), takes the first "fmt " chunk (PCM, 1 or 2
// channels, 8 or 16 bits) and the first "data" chunk after it. A data chunk
// cut off by the end of the file keeps the bytes that arrived. False with a
// message when the image is not such a file.
bool DecodeWav(const Bytes& file, WavSound& sound, std::string& error);

}  // namespace vntools

#endif  // VARNEK_TOOLS_COMMON_WAV_FILE_H
