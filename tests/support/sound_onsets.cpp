#include "tests/support/sound_onsets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "machine/time_units.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"

namespace vntest {

namespace {

// How well the played sound matches the side signal from `at` on, over
// its first `n` frames: 1 for the sound alone, whatever its level.
class SideMatcher {
  public:
    SideMatcher(const Capture& sound, const std::vector<double>& played)
        : played_(played), side_(sound.left.size()) {
        for (std::size_t i = 0; i < side_.size(); i++)
            side_[i] = double(sound.left[i]) - sound.right[i];
    }

    std::size_t Frames() const { return side_.size(); }
    std::size_t Length() const { return played_.size(); }

    double At(std::size_t at, std::size_t n) const {
        double ps = 0, ss = 0, pp = 0;
        for (std::size_t i = 0; i < n; i++) {
            ps += played_[i] * side_[at + i];
            ss += side_[at + i] * side_[at + i];
            pp += played_[i] * played_[i];
        }
        return ss > 0 && pp > 0 ? ps / std::sqrt(pp * ss) : 0.0;
    }

  private:
    const std::vector<double>& played_;
    std::vector<double> side_;
};

// The normalised correlation of n stereo frames of a, each given by
// aFrame(i, x), against b's from bFrom: 1 for the same sound at any level.
template <typename FrameOfA>
double Correlation(FrameOfA aFrame, const Capture& b, std::size_t bFrom, std::size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; i++) {
        double x[2];
        aFrame(i, x);
        const double y[2] = {double(b.left[bFrom + i]), double(b.right[bFrom + i])};
        for (int c = 0; c < 2; c++) {
            ab += x[c] * y[c];
            aa += x[c] * x[c];
            bb += y[c] * y[c];
        }
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

}  // namespace

double Similarity(const Capture& a, std::size_t aFrom, const Capture& b, std::size_t bFrom,
                  std::size_t n) {
    const auto frame = [&](std::size_t i, double* x) {
        x[0] = double(a.left[aFrom + i]);
        x[1] = double(a.right[aFrom + i]);
    };
    return Correlation(frame, b, bFrom, n);
}

namespace {

// Similarity with the source's frames taken `rate` times as fast from
// aFrom (linearly interpolated): the same sound played that much faster
// gives 1. The source must hold n x rate frames and one more from aFrom.
double StretchedSimilarity(const Capture& a, std::size_t aFrom, double rate, const Capture& b,
                           std::size_t bFrom, std::size_t n) {
    const auto frame = [&](std::size_t i, double* x) {
        const double at = double(aFrom) + double(i) * rate;
        const auto whole = static_cast<std::size_t>(at);
        const double part = at - double(whole);
        x[0] = a.left[whole] + part * (a.left[whole + 1] - a.left[whole]);
        x[1] = a.right[whole] + part * (a.right[whole + 1] - a.right[whole]);
    };
    return Correlation(frame, b, bFrom, n);
}

}  // namespace

Match FindNear(const Capture& source, std::size_t from, std::size_t n, const Capture& recording,
               long long around) {
    constexpr long long kReach = 4096;
    Match match;
    for (long long lag = std::max(0LL, around - kReach); lag <= around + kReach; lag++) {
        if (from + lag + n > recording.left.size()) break;
        const double s = Similarity(source, from, recording, from + lag, n);
        if (s > match.similarity) match = {lag, s};
    }
    // Stretched, the window starts within a few frames of where it matched
    // best as played (it drifts by n / 128 frames over the window).
    const long long stretchReach = static_cast<long long>(n / 128) + 8;
    const long long plain = match.lag;
    for (const double rate : {1 - kLiveStepRatio, 1 + kLiveStepRatio}) {
        if (double(from) + double(n) * rate + 1 >= double(source.left.size())) continue;
        for (long long lag = std::max(0LL, plain - stretchReach); lag <= plain + stretchReach;
             lag++) {
            if (from + lag + n > recording.left.size()) break;
            const double s = StretchedSimilarity(source, from, rate, recording, from + lag, n);
            if (s > match.similarity) match = {lag, s};
        }
    }
    return match;
}

// The played sound's first stretch is tried at every fourth frame; the
// best places, each at least half the sound away from a better one, are
// refined over the whole sound.
std::vector<Match> FindPlays(const Capture& sound, const std::vector<double>& played,
                             std::size_t count) {
    const SideMatcher matcher(sound, played);
    const std::size_t n = matcher.Length();
    std::vector<Match> found;
    if (n == 0 || matcher.Frames() < n) return found;
    constexpr std::size_t kCoarseLength = 8192;
    const std::size_t coarseLength = std::min(n, kCoarseLength);
    std::vector<Match> coarse;
    for (std::size_t at = 0; at + n <= matcher.Frames(); at += 4)
        coarse.push_back({static_cast<long long>(at), matcher.At(at, coarseLength)});
    std::sort(coarse.begin(), coarse.end(),
              [](const Match& a, const Match& b) { return a.similarity > b.similarity; });
    const auto apart = static_cast<long long>(n / 2);
    for (const Match& candidate : coarse) {
        if (found.size() == count) break;
        const bool near = std::any_of(found.begin(), found.end(), [&](const Match& m) {
            return std::llabs(m.lag - candidate.lag) < apart;
        });
        if (!near) found.push_back(candidate);
    }
    for (Match& match : found) {
        const long long around = match.lag;
        match.similarity = -1;
        for (long long at = std::max(0LL, around - 4); at <= around + 4; at++) {
            if (static_cast<std::size_t>(at) + n > matcher.Frames()) break;
            const double s = matcher.At(static_cast<std::size_t>(at), n);
            if (s > match.similarity) match = {at, s};
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Match& a, const Match& b) { return a.lag < b.lag; });
    return found;
}

std::vector<double> EightBitSamples(const std::string& path) {
    const Bytes file = ReadBytes(path);
    std::vector<double> samples;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = ReadLE32(file, at + 4);
        if (std::memcmp(&file[at], "data", 4) == 0) {
            for (std::size_t i = 0; i < size && at + 8 + i < file.size(); i++)
                samples.push_back(double(file[at + 8 + i]) - 128);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

std::vector<double> AsPlayed(const std::vector<double>& samples, double rateHz) {
    std::vector<double> out;
    const double step = rateHz / vnpc::kAudioRateHz;
    for (double at = 0; at + 1 < samples.size(); at += step) {
        const std::size_t i = static_cast<std::size_t>(at);
        const double f = at - i;
        out.push_back(samples[i] * (1 - f) + samples[i + 1] * f);
    }
    return out;
}

double StereoRms(const Capture& c, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n; i++)
        sum += double(c.left[i]) * c.left[i] + double(c.right[i]) * c.right[i];
    return std::sqrt(sum / (2.0 * n));
}

Spread SpreadOf(std::vector<double> values) {
    Spread spread;
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    spread.min = values.front();
    spread.max = values.back();
    spread.median =
        values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return spread;
}

}  // namespace vntest
