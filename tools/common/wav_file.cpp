// WAV writing and reading; see wav_file.h.
#include "tools/common/wav_file.h"

#include <algorithm>

namespace vntools {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint32_t kFormatBodyBytes = 16;
constexpr std::size_t kRiffHeaderBytes = 12;  // "RIFF", size, "WAVE"
constexpr std::size_t kChunkHeaderBytes = 8;  // id, size

// Writes the low byte first and drops what lies above bit 15: 0x1234 goes out as 34 12.
void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xFFFFu);
    Put16(out, v >> 16);
}

void PutId(Bytes& out, const char (&id)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

std::uint16_t Get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return Get16(b, at) | (std::uint32_t(Get16(b, at + 2)) << 16);
}

// False, not a read past the end, when fewer than four bytes are left at the offset.
bool IdAt(const Bytes& b, std::size_t at, const char (&id)[5]) {
    return at + 4 <= b.size() && std::equal(id, id + 4, b.begin() + std::ptrdiff_t(at));
}

// The caller must have made sure that 16 bytes lie at the body. The fields are stored before they
// are checked, so a refused format still leaves its values behind. Bytes 8 to 13, the byte rate
// and the frame size, are not read.
bool ReadFormat(const Bytes& b, std::size_t body, WavFormat& format, std::string& error) {
    const std::uint16_t tag = Get16(b, body);
    format.channels = Get16(b, body + 2);
    format.rateHz = Get32(b, body + 4);
    format.bits = Get16(b, body + 14);
    if (tag != kFormatPcm) {
        error = "not PCM (format " + std::to_string(tag) + ")";
        return false;
    }
    if (format.channels != 1 && format.channels != 2) {
        error = std::to_string(format.channels) + " channels (1 or 2 are read)";
        return false;
    }
    if (format.bits != 8 && format.bits != 16) {
        error = std::to_string(format.bits) + "-bit samples (8 or 16 are read)";
        return false;
    }
    if (format.rateHz == 0) {
        error = "a sample rate of 0";
        return false;
    }
    return true;
}

}  // namespace

std::int16_t WavSound::Sample16(std::size_t frame, unsigned channel) const {
    // In a 16-bit stereo file a frame is 4 bytes, so frame 3 of channel 1 starts at byte 3 * 4 + 2
    // = 14.
    const std::size_t at = frame * format.FrameBytes() + channel * 2u;
    return static_cast<std::int16_t>(Get16(data, at));
}

Bytes EncodeWav(const WavFormat& format, const std::uint8_t* data, std::size_t size) {
    const auto dataBytes = static_cast<std::uint32_t>(size);
    const std::uint32_t frameBytes = format.FrameBytes();
    Bytes out;
    out.reserve(kWavHeaderBytes + size);
    PutId(out, "RIFF");
    // The RIFF size leaves out its own id and size field: 100 sample bytes give 36 + 100 = 136.
    Put32(out, std::uint32_t(kWavHeaderBytes - 8) + dataBytes);
    PutId(out, "WAVE");
    PutId(out, "fmt ");
    Put32(out, kFormatBodyBytes);
    Put16(out, kFormatPcm);
    Put16(out, format.channels);
    Put32(out, format.rateHz);
    // Bytes per second: 22050 Hz in 16-bit stereo gives 22050 * 4 = 88200.
    Put32(out, format.rateHz * frameBytes);
    Put16(out, frameBytes);
    Put16(out, format.bits);
    PutId(out, "data");
    Put32(out, dataBytes);
    out.insert(out.end(), data, data + size);
    return out;
}

bool DecodeWav(const Bytes& b, WavSound& sound, std::string& error) {
    if (!IdAt(b, 0, "RIFF") || !IdAt(b, 8, "WAVE")) {
        error = "not a RIFF WAVE file";
        return false;
    }
    // Clears what an earlier decode left; input without the RIFF and WAVE ids returns before this
    // and leaves the caller's sound as it was.
    sound = WavSound{};
    sound.declaredRiffBytes = Get32(b, 4);
    bool haveFormat = false;
    // The offset starts at 12, which the WAVE check has proved to be within the image, and moves
    // on only to offsets below its size, so the subtraction cannot wrap.
    for (std::size_t at = kRiffHeaderBytes; b.size() - at >= kChunkHeaderBytes;) {
        const std::uint32_t size = Get32(b, at + 4);
        const std::size_t body = at + kChunkHeaderBytes;
        // The declared size may run past the end of the image, so only the bytes present are used.
        const std::size_t available = std::min<std::size_t>(size, b.size() - body);
        if (IdAt(b, at, "fmt ") && !haveFormat) {
            if (available < kFormatBodyBytes) {
                error = "a format chunk of " + std::to_string(size) + " bytes";
                return false;
            }
            if (!ReadFormat(b, body, sound.format, error)) return false;
            haveFormat = true;
        } else if (IdAt(b, at, "data") && haveFormat) {
            sound.dataOffset = body;
            sound.declaredDataBytes = size;
            sound.data.assign(b.begin() + std::ptrdiff_t(body),
                              b.begin() + std::ptrdiff_t(body + available));
            return true;
        }
        // Chunks are padded to an even length; stop when the next one
        // would start past the end of the image.
        const std::uint64_t next = std::uint64_t(body) + size + (size & 1u);
        if (next >= b.size()) break;
        at = static_cast<std::size_t>(next);
    }
    error = haveFormat ? "no data chunk" : "no format chunk";
    return false;
}

}  // namespace vntools
