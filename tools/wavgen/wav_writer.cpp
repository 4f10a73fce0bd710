/*
 * Turns a signal into a complete WAV image in memory, then puts such bytes on disk. EncodeWav
 * builds the header and samples through the small Put helpers, which append in little-endian order
 * whatever the host's byte order. WriteFile knows nothing of the format and reports failure only
 * through its result.
 */
#include "wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace wavgen {
namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The array type admits only four-letter literals plus their terminator, which is not written.
void PutText(std::vector<std::uint8_t>& out, const char (&text)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
}

constexpr std::uint32_t kFormatPcm = 1;
constexpr std::uint32_t kFormatBodySize = 16;
// 12 bytes of RIFF and WAVE, 8 + 16 for the format chunk and 8 for the data chunk's head.
constexpr std::uint32_t kHeaderSize = 44;

}  // namespace

std::vector<std::uint8_t> EncodeWav(const std::vector<double>& signal, std::uint32_t rateHz,
                                    int bits) {
    const std::uint32_t bytesPerSample = bits == 16 ? 2 : 1;
    const auto dataSize = static_cast<std::uint32_t>(signal.size() * bytesPerSample);
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderSize + dataSize);
    PutText(out, "RIFF");
    // This size leaves out the first 8 bytes: 11025 samples of 16 bits make 22050 data bytes, so
    // 22086 is stored.
    Put32(out, kHeaderSize - 8 + dataSize);
    PutText(out, "WAVE");
    PutText(out, "fmt ");
    Put32(out, kFormatBodySize);
    Put16(out, kFormatPcm);
    Put16(out, 1);  // mono
    Put32(out, rateHz);
    Put32(out, rateHz * bytesPerSample);
    Put16(out, bytesPerSample);
    Put16(out, static_cast<std::uint32_t>(bits));
    PutText(out, "data");
    Put32(out, dataSize);
    for (double x : signal) {
        const double clamped = std::clamp(x, -1.0, 1.0);
        if (bits == 16) {
            const long v = std::lround(clamped * 32767.0);
            Put16(out, static_cast<std::uint32_t>(static_cast<std::uint16_t>(v)));
        } else {
            out.push_back(static_cast<std::uint8_t>(128 + std::lround(clamped * 127.0)));
        }
    }
    return out;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Writing beside the target and renaming at the end keeps a half-written file from appearing
    // under path.
    const std::string temp = path + ".wavgen-tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes before ok in the condition so the file is closed even after a short write; it
    // can also fail itself while flushing buffered data.
    ok = std::fclose(f) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

}  // namespace wavgen
