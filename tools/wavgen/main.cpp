// wavgen EFFECT OUT.wav [--rate HZ] [--bits 8|16] [--seconds S] [--seed N]
// Writes one synthesised sound effect as a mono PCM WAV file. The same
// arguments always give the same file.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/standard_descriptors.h"
#include "tools/common/command_line.h"
#include "tools/common/output_file.h"
#include "tools/common/wav_file.h"
#include "tools/wavgen/effects.h"

namespace {

void Usage(std::FILE* to) {
    std::fputs(
        "usage: wavgen EFFECT OUT.wav [--rate HZ] [--bits 8|16] [--seconds S] [--seed N]\n"
        "  EFFECT: laser (a falling zap) or boom (a drum hit with a noise burst)\n"
        "  defaults: --rate 22050 --bits 16 --seconds 0.5 --seed 1\n",
        to);
}

// The first character is checked by hand because strtoul turns empty text into 0 and accepts a
// sign, wrapping "-1" round to a huge value. The result is stored only on success, so a refused
// text leaves out as it was.
bool ParseUnsigned(const char* text, unsigned long min, unsigned long max, unsigned long& out) {
    if (!*text || *text == '-' || *text == '+') return false;
    // Overflow shows up only in errno, and a successful strtoul does not clear it, so an older
    // error would make good input fail.
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // A nonzero *end means text was left over after the digits, so "44100Hz" is refused rather
    // than read as 44100.
    if (errno || *end || v < min || v > max) return false;
    out = v;
    return true;
}

bool ParseSeconds(const char* text, double& out) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // Written as !(v > 0.0) so that NaN, which fails every ordered comparison, is refused too.
    // Empty text converts to 0 and fails here as well, and the upper limit also stops infinity.
    if (errno || *end || !(v > 0.0) || v > 10.0) return false;
    out = v;
    return true;
}

// The signal as PCM bytes: 8-bit samples unsigned (128 is silence), 16-bit
// ones signed little-endian; anything beyond full scale is clipped.
vntools::Bytes Quantize(const wavgen::Signal& signal, int bits) {
    vntools::Bytes out;
    out.reserve(signal.size() * (bits == 16 ? 2 : 1));
    for (double x : signal) {
        const double clamped = std::clamp(x, -1.0, 1.0);
        if (bits == 16) {
            // The cast wraps modulo 65536, which gives the two's complement bits: -1.0 scales to
            // -32767, becomes 0x8001 and is stored as 01 80.
            const auto v = static_cast<std::uint16_t>(std::lround(clamped * 32767.0));
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        } else {
            // The result runs from 1 to 255, evenly around 128; 0 is not used.
            out.push_back(static_cast<std::uint8_t>(128 + std::lround(clamped * 127.0)));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    // The effect and the file, then options in pairs.
    const int ended = vntools::EndAtHelpOrArgumentCount(argc, argv, 2, INT_MAX, Usage);
    if (ended != vntools::kGoOn) return ended;
    const std::string effect = argv[1];
    const std::string out = argv[2];
    wavgen::EffectParams params;
    int bits = 16;
    // Options come in pairs: a name and its value.
    for (int i = 3; i < argc; i += 2) {
        const std::string opt = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long n = 0;
        // An option name at the very end has no value, so ok starts false, every named branch is
        // skipped and the last one reports it. Past the chain, value is therefore never null.
        bool ok = value != nullptr;
        if (ok && opt == "--rate") {
            ok = ParseUnsigned(value, 4000, 48000, n);
            params.rateHz = static_cast<std::uint32_t>(n);
        } else if (ok && opt == "--bits") {
            // The range alone would let 9 to 15 through.
            ok = ParseUnsigned(value, 8, 16, n) && (n == 8 || n == 16);
            bits = static_cast<int>(n);
        } else if (ok && opt == "--seconds") {
            ok = ParseSeconds(value, params.seconds);
        } else if (ok && opt == "--seed") {
            ok = ParseUnsigned(value, 0, 0xFFFFFFFFul, n);
            params.seed = static_cast<std::uint32_t>(n);
        } else {
            std::fprintf(stderr, "wavgen: unknown option or missing value: %s\n", opt.c_str());
            return vntools::kExitUsage;
        }
        // A refused number leaves n at 0, which has already been copied into params or bits;
        // returning here keeps it from being used.
        if (!ok) {
            std::fprintf(stderr, "wavgen: bad value for %s: %s\n", opt.c_str(), value);
            return vntools::kExitUsage;
        }
    }
    wavgen::Signal signal;
    // The effect name is first tested here, so a bad option is reported before an unknown effect.
    if (!wavgen::Generate(effect, params, signal)) {
        std::fprintf(stderr, "wavgen: unknown effect \"%s\" (laser or boom)\n", effect.c_str());
        return vntools::kExitUsage;
    }
    const vntools::WavFormat format{params.rateHz, 1, static_cast<std::uint16_t>(bits)};
    std::string error;
    if (!vntools::WriteWholeFile(out, vntools::EncodeWav(format, Quantize(signal, bits)), error)) {
        std::fprintf(stderr, "wavgen: %s\n", error.c_str());
        return vntools::kExitFailure;
    }
    return 0;
}
