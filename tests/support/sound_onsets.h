// Where a known sound starts in a recording: the normalised
// cross-correlation of stereo stretches, the search for every play of a
// sample (the side signal, left minus right, so that a sound panned left
// stands out of music in the centre), and the spread of a set of delays.
#ifndef VARNEK_TESTS_SUPPORT_SOUND_ONSETS_H
#define VARNEK_TESTS_SUPPORT_SOUND_ONSETS_H

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/wav_files.h"

namespace vntest {

// A place found: `lag` frames (an offset, or the start of a play) with how
// well it matched, 1 for the same sound at any level.
struct Match {
    long long lag = 0;
    double similarity = -1;
};

// The normalised cross-correlation of n frames of `a` from aFrom and of `b`
// from bFrom, both channels: 1 for the same sound at any level.
double Similarity(const Capture& a, std::size_t aFrom, const Capture& b, std::size_t bFrom,
                  std::size_t n);

// How much faster or slower a live output plays while it makes up its lead
// (live_lead.h): one frame in 128.
inline constexpr double kLiveStepRatio = 1.0 / 128;

// Where frames [from, from + n) of `source` are in `recording`, within a
// few device periods of a lag found already (lag: recording frame minus
// source frame): every lag there is tried frame by frame, and near the
// best of them the source played kLiveStepRatio faster and slower, as the
// live output plays it while it makes up its lead (a window played so
// matches as played only to about 0.75).
Match FindNear(const Capture& source, std::size_t from, std::size_t n, const Capture& recording,
               long long around);

// Where each of `count` plays of `played` (a sound on the output's frames)
// starts in `sound`'s side signal, in the order they come; fewer when
// `sound` cannot hold that many.
std::vector<Match> FindPlays(const Capture& sound, const std::vector<double>& played,
                             std::size_t count);

// A mono 8-bit WAV file's samples, centred on 0.
std::vector<double> EightBitSamples(const std::string& path);

// `samples` as played at `rateHz`, on the output's frames (linear
// interpolation, as near as matching needs).
std::vector<double> AsPlayed(const std::vector<double>& samples, double rateHz);

// The root mean square of both channels over n frames from `from`.
double StereoRms(const Capture& c, std::size_t from, std::size_t n);

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

// Zeros for no values.
Spread SpreadOf(std::vector<double> values);

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_SOUND_ONSETS_H
