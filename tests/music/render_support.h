// Songs rendered as a listener hears them, and what a listener measures in
// them: a one-track VNS song built from timed MIDI events, its render
// through vnrender (the library, a MIDI driver and the emulated machine with
// the demo's bank), and the render's level, fundamental and low-frequency
// share. The music tests that judge sound share these.
#ifndef VARNEK_TESTS_MUSIC_RENDER_SUPPORT_H
#define VARNEK_TESTS_MUSIC_RENDER_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/music/run_program.h"
#include "tests/support/bytes.h"
#include "tests/support/test_files.h"
#include "tools/common/wav_file.h"

namespace vnmusic {

using Bytes = std::vector<std::uint8_t>;

inline const std::string kVnrenderPath = std::string(VN_BIN_DIR) + "/vnrender";
inline const std::string kDemoBankPath = std::string(VN_DEMO_DATA_DIR) + "/varnek.vni";
inline constexpr double kRenderRateHz = 44100.0;
inline constexpr int kSongDivision = 96;  // ticks a quarter; 120 bpm: 192 ticks a second
inline constexpr double kSongTicksPerSecond = 192.0;

// A VNS song of one track (events with their delta times), 96 ticks a quarter.
inline Bytes Song(const Bytes& events) {
    Bytes track = events;
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    return vntest::VnsFile(0, kSongDivision, {track});
}

// A track's events written at absolute song ticks, in order.
class TimedEvents {
  public:
    // `event` at `tick`, which is not before the previous event's.
    TimedEvents& At(std::uint32_t tick, std::initializer_list<std::uint8_t> event) {
        vntest::AppendVarLen(bytes_, tick - last_);
        bytes_.insert(bytes_.end(), event);
        last_ = tick;
        return *this;
    }
    // The tick of a time in seconds at 120 bpm.
    static std::uint32_t Tick(double seconds) {
        return std::uint32_t(std::lround(seconds * kSongTicksPerSecond));
    }
    Bytes Song() const { return vnmusic::Song(bytes_); }

  private:
    Bytes bytes_;
    std::uint32_t last_ = 0;
};

struct RenderOptions {
    const char* seconds = "1";
    const char* volume = "100";
    const char* midiDriver = nullptr;  // vnrender's default (our FM driver) when null
};

// Renders `song` into the scratch folder: the left channel's samples, and
// vnrender's report in `report`.
inline std::vector<int> RenderLeft(const Scratch& s, const Bytes& song,
                                   const RenderOptions& options, std::string* report = nullptr) {
    const std::string wav = s.Path("out.wav");
    std::vector<std::string> args = {
        s.Write("song.vns", song), kDemoBankPath, "-o",          wav, "--seconds",
        options.seconds,           "--volume",    options.volume};
    if (options.midiDriver != nullptr) {
        args.push_back("--midi");
        args.push_back(options.midiDriver);
    }
    const ProgramResult r = RunProgram(s, kVnrenderPath, args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (report != nullptr) *report = r.out;
    vntools::WavSound sound;
    std::string error;
    EXPECT_TRUE(vntools::DecodeWav(ReadBytes(wav), sound, error)) << error;
    std::vector<int> left;
    for (std::size_t f = 0; f < sound.Frames(); f++) left.push_back(sound.Sample16(f, 0));
    return left;
}

// ---------------------------------------------------------------- measures

// A stretch of a render, in samples.
struct Span {
    std::size_t from = 0;
    std::size_t count = 0;
};
inline Span Seconds(double from, double length) {
    return Span{std::size_t(from * kRenderRateHz), std::size_t(length * kRenderRateHz)};
}
inline Span Clip(const std::vector<int>& x, Span span) {
    span.from = std::min(span.from, x.size());
    span.count = std::min(span.count, x.size() - span.from);
    return span;
}

inline double Rms(const std::vector<int>& x, Span span) {
    span = Clip(x, span);
    double sum = 0;
    for (std::size_t i = span.from; i < span.from + span.count; i++) sum += double(x[i]) * x[i];
    return span.count == 0 ? 0 : std::sqrt(sum / double(span.count));
}
inline double Rms(const std::vector<int>& x) {
    return Rms(x, Span{0, x.size()});
}
// RMS in dB against full scale; digital silence is -200.
inline double RmsDbfs(const std::vector<int>& x, Span span) {
    const double rms = Rms(x, span);
    return rms > 0 ? 20 * std::log10(rms / 32768.0) : -200.0;
}

// A stretch low-passed at `cutoffHz` by a Hann-windowed sinc of 255 taps,
// as doubles.
inline std::vector<double> LowPassed(const std::vector<int>& x, Span span, double cutoffHz) {
    constexpr int kHalf = 127;
    std::vector<double> taps(2 * kHalf + 1);
    const double fc = cutoffHz / kRenderRateHz;
    double sum = 0;
    for (int i = -kHalf; i <= kHalf; i++) {
        const double sinc = i == 0 ? 2 * fc : std::sin(2 * M_PI * fc * i) / (M_PI * i);
        const double hann = 0.5 + 0.5 * std::cos(M_PI * i / (kHalf + 1));
        taps[std::size_t(i + kHalf)] = sinc * hann;
        sum += sinc * hann;
    }
    std::vector<double> y(span.count, 0.0);
    for (std::size_t n = 0; n < span.count; n++) {
        double acc = 0;
        for (int i = -kHalf; i <= kHalf; i++) {
            const long at = long(span.from + n) + i;
            if (at >= 0 && at < long(x.size()))
                acc += taps[std::size_t(i + kHalf)] * x[std::size_t(at)];
        }
        y[n] = acc / sum;
    }
    return y;
}

// The fundamental of a stretch in Hz, 0 when it has no clear period. The
// stretch is first low-passed at `cutoffHz`, so that partials far above the
// fundamental (which a period of no whole number of samples misaligns) do
// not hide it. The period is then the shortest lag at which the stretch
// matches itself nearly as well as at its best lag (by the
// cumulative-mean-normalised difference of the YIN method, refined between
// samples), so that neither a strong harmonic nor a subharmonic is taken for
// the fundamental. `minHz` and `maxHz` bound the search.
inline double FundamentalHz(const std::vector<int>& samples, Span span, double minHz = 30,
                            double maxHz = 2500, double cutoffHz = 3000) {
    span = Clip(samples, span);
    const std::vector<double> x = LowPassed(samples, span, cutoffHz);
    const std::size_t maxLag = std::size_t(kRenderRateHz / minHz);
    const std::size_t minLag = std::size_t(kRenderRateHz / maxHz);
    // A short window, so that a decaying note still matches itself.
    constexpr std::size_t kWindow = 2048;
    if (x.size() < kWindow + maxLag + 2) return 0;
    std::vector<double> norm(maxLag + 2, 1.0);
    double running = 0;
    for (std::size_t lag = 1; lag <= maxLag + 1; lag++) {
        double diff = 0;
        for (std::size_t j = 0; j < kWindow; j++) {
            const double d = x[j] - x[j + lag];
            diff += d * d;
        }
        running += diff;
        norm[lag] = running > 0 ? diff * double(lag) / running : 1.0;
    }
    // The best match anywhere in the range, then the shortest lag that
    // matches nearly as well: a period, not a multiple of it, and not a
    // strong harmonic's period that matches only roughly.
    double bestMatch = 1.0;
    for (std::size_t lag = std::max<std::size_t>(minLag, 2); lag <= maxLag; lag++)
        bestMatch = std::min(bestMatch, norm[lag]);
    constexpr double kClearPeriod = 0.3;
    constexpr double kNearlyAsWell = 0.05;
    if (bestMatch > kClearPeriod) return 0;
    std::size_t best = 0;
    for (std::size_t lag = std::max<std::size_t>(minLag, 2); lag <= maxLag; lag++) {
        if (norm[lag] <= bestMatch + kNearlyAsWell) {
            while (lag + 1 <= maxLag && norm[lag + 1] < norm[lag]) lag++;
            best = lag;
            break;
        }
    }
    if (best == 0) return 0;
    const double a = norm[best - 1], b = norm[best], c = norm[best + 1];
    const double bend = a - 2 * b + c;
    const double shift = bend > 0 ? 0.5 * (a - c) / bend : 0.0;
    return kRenderRateHz / (double(best) + shift);
}

// The share (0-1) of a stretch's energy below `hz`, from a Hann-windowed
// DFT of its bins under `hz` against the windowed stretch's whole energy.
inline double EnergyShareBelow(const std::vector<int>& x, Span span, double hz) {
    span = Clip(x, span);
    const std::size_t n = span.count;
    if (n < 2) return 0;
    std::vector<double> w(n);
    double total = 0;
    for (std::size_t i = 0; i < n; i++) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
        w[i] = x[span.from + i] * hann;
        total += w[i] * w[i];
    }
    if (total <= 0) return 0;
    const double binHz = kRenderRateHz / double(n);
    double low = 0;
    for (std::size_t k = 0; double(k) * binHz < hz && k <= n / 2; k++) {
        // Goertzel: |X_k|^2 of the windowed stretch.
        const double coefficient = 2 * std::cos(2 * M_PI * double(k) / double(n));
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < n; i++) {
            const double s0 = w[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        // Parseval: bin k and its mirror (not for DC) carry |X|^2 / n each.
        low += (k == 0 ? 1.0 : 2.0) * power / double(n);
    }
    return std::min(1.0, low / total);
}

}  // namespace vnmusic

#endif  // VARNEK_TESTS_MUSIC_RENDER_SUPPORT_H
