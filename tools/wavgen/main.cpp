// wavgen EFFECT OUT.wav [--rate HZ] [--bits 8|16] [--seconds S] [--seed N]
// Writes one synthesised sound effect as a mono PCM WAV file. The same
// arguments always give the same file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "effects.h"
#include "wav_writer.h"

namespace {

void Usage(std::FILE* to) {
    std::fputs(
        "usage: wavgen EFFECT OUT.wav [--rate HZ] [--bits 8|16] [--seconds S] [--seed N]\n"
        "  EFFECT: laser (a falling zap) or boom (a drum hit with a noise burst)\n"
        "  defaults: --rate 22050 --bits 16 --seconds 0.5 --seed 1\n",
        to);
}

bool ParseUnsigned(const char* text, unsigned long min, unsigned long max, unsigned long& out) {
    if (!*text || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno || *end || v < min || v > max) return false;
    out = v;
    return true;
}

bool ParseSeconds(const char* text, double& out) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (errno || *end || !(v > 0.0) || v > 10.0) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))) {
        Usage(stdout);
        return 0;
    }
    if (argc < 3) {
        Usage(stderr);
        return 2;
    }
    const std::string effect = argv[1];
    const std::string out = argv[2];
    wavgen::EffectParams params;
    int bits = 16;
    // Options come in pairs: a name and its value.
    for (int i = 3; i < argc; i += 2) {
        const std::string opt = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long n = 0;
        bool ok = value != nullptr;
        if (ok && opt == "--rate") {
            ok = ParseUnsigned(value, 4000, 48000, n);
            params.rateHz = static_cast<std::uint32_t>(n);
        } else if (ok && opt == "--bits") {
            ok = ParseUnsigned(value, 8, 16, n) && (n == 8 || n == 16);
            bits = static_cast<int>(n);
        } else if (ok && opt == "--seconds") {
            ok = ParseSeconds(value, params.seconds);
        } else if (ok && opt == "--seed") {
            ok = ParseUnsigned(value, 0, 0xFFFFFFFFul, n);
            params.seed = static_cast<std::uint32_t>(n);
        } else {
            std::fprintf(stderr, "wavgen: unknown option or missing value: %s\n", opt.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "wavgen: bad value for %s: %s\n", opt.c_str(), value);
            return 2;
        }
    }
    wavgen::Signal signal;
    if (!wavgen::Generate(effect, params, signal)) {
        std::fprintf(stderr, "wavgen: unknown effect \"%s\" (laser or boom)\n", effect.c_str());
        return 2;
    }
    if (!wavgen::WriteFile(out, wavgen::EncodeWav(signal, params.rateHz, bits))) {
        std::fprintf(stderr, "wavgen: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
