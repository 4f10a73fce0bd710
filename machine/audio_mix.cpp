// The mix of every AudioSource into one 16-bit stereo stream.
#include "machine/audio_mix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "machine/clock.h"

namespace vnpc {
namespace {

constexpr std::size_t kMaxSources = 8;

std::array<AudioSource*, kMaxSources> g_sources{};
std::size_t g_sourceCount = 0;
std::array<std::int32_t, kMixChunkFrames * kAudioChannels> g_mix{};

// The limiter, linked across both channels. Its threshold sits just below
// full scale, above the loudest a single voice at unity reaches, so that
// such a voice passes bit for bit. A frame's peak above it pulls the gain
// toward threshold / peak within the attack, the gain holds while peaks keep
// coming (so that it does not flutter between the crests of one low note)
// and then returns to 1 within the release. Without look-ahead (the output
// keeps the machine's timeline to the frame) the attack lets a sudden peak
// past the threshold; one that would pass the ceiling sets the gain to fit
// it at once instead of saturating. Near 1 the gain snaps to exactly 1, so
// that the mix after a loud passage is bit for bit the mix again.
constexpr float kThreshold = 32400.0f;  // -0.1 dBFS
constexpr float kCeiling = 32700.0f;    // -0.02 dBFS
const float kAttack = 1.0f - std::exp(-1.0f / (0.0005f * kAudioRateHz));
const float kRelease = 1.0f - std::exp(-1.0f / (0.150f * kAudioRateHz));
constexpr std::uint32_t kHoldFrames = kAudioRateHz * 20 / 1000;
constexpr float kUnitySnap = 0.99885f;  // -0.01 dB

float g_gain = 1.0f;
float g_leastGain = 1.0f;
std::uint32_t g_holdLeft = 0;
AudioMixStatistics g_statistics;
AudioMixPeaks g_peaks;
std::uint64_t g_mixingFrame = 0;

std::int16_t Saturate(std::int32_t value) {
    if (value > 32767 || value < -32768) g_statistics.clippedSamples++;
    return static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
}

// Moves the limiter's gain for a frame whose larger channel is `peak`.
void FollowPeak(float peak) {
    const float wanted = peak > kThreshold ? kThreshold / peak : 1.0f;
    if (wanted < g_gain) {
        g_gain += (wanted - g_gain) * kAttack;
        if (peak * g_gain > kCeiling) g_gain = kCeiling / peak;
        g_holdLeft = kHoldFrames;
    } else if (peak * g_gain >= kThreshold) {
        g_holdLeft = kHoldFrames;  // still at the threshold: hold the gain
    } else if (g_holdLeft > 0) {
        g_holdLeft--;
    } else if (g_gain < 1.0f) {
        g_gain += (1.0f - g_gain) * kRelease;
        if (g_gain > kUnitySnap) g_gain = 1.0f;
    }
}

void LimitFrame(const std::int32_t* in, std::int16_t* out) {
    g_peaks.left = std::max(g_peaks.left, std::abs(in[0]));
    g_peaks.right = std::max(g_peaks.right, std::abs(in[1]));
    const std::int32_t peak = std::max(std::abs(in[0]), std::abs(in[1]));
    g_statistics.mixPeak = std::max(g_statistics.mixPeak, peak);
    FollowPeak(static_cast<float>(peak));
    if (g_gain == 1.0f) {
        out[0] = Saturate(in[0]);
        out[1] = Saturate(in[1]);
        return;
    }
    g_statistics.framesLimited++;
    g_leastGain = std::min(g_leastGain, g_gain);
    out[0] = Saturate(static_cast<std::int32_t>(std::lrintf(static_cast<float>(in[0]) * g_gain)));
    out[1] = Saturate(static_cast<std::int32_t>(std::lrintf(static_cast<float>(in[1]) * g_gain)));
}

}  // namespace

void AddAudioSource(AudioSource* source) {
    clock::Scope scope;
    if (source == nullptr || g_sourceCount == kMaxSources) return;
    for (std::size_t i = 0; i < g_sourceCount; i++) {
        if (g_sources[i] == source) return;
    }
    g_sources[g_sourceCount++] = source;
}

void RemoveAudioSource(AudioSource* source) {
    clock::Scope scope;
    for (std::size_t i = 0; i < g_sourceCount; i++) {
        if (g_sources[i] != source) continue;
        for (std::size_t j = i + 1; j < g_sourceCount; j++) g_sources[j - 1] = g_sources[j];
        g_sources[--g_sourceCount] = nullptr;
        return;
    }
}

std::uint64_t AudioFrameAt(std::uint64_t clocks) {
    return ClocksToFrames(clocks);
}

std::uint64_t MixingFrame() {
    return g_mixingFrame;
}

void MixFrames(std::int16_t* out, std::uint64_t firstFrame, std::size_t frames) {
    frames = std::min(frames, kMixChunkFrames);
    g_mixingFrame = firstFrame;
    const std::size_t samples = frames * kAudioChannels;
    std::fill_n(g_mix.begin(), samples, 0);
    for (std::size_t i = 0; i < g_sourceCount; i++) g_sources[i]->Render(g_mix.data(), frames);
    for (std::size_t i = 0; i < samples; i += kAudioChannels) LimitFrame(&g_mix[i], &out[i]);
    g_statistics.frames += frames;
}

AudioMixStatistics AudioMixStatisticsNow() {
    clock::Scope scope;
    AudioMixStatistics now = g_statistics;
    now.maxGainReductionDb = g_leastGain < 1.0f ? -20.0 * std::log10(g_leastGain) : 0.0;
    return now;
}

AudioMixPeaks TakeAudioMixPeaks() {
    clock::Scope scope;
    const AudioMixPeaks peaks = g_peaks;
    g_peaks = AudioMixPeaks{};
    return peaks;
}

void ResetAudioMixStatistics() {
    clock::Scope scope;
    g_statistics = AudioMixStatistics{};
    g_peaks = AudioMixPeaks{};
    g_gain = 1.0f;
    g_leastGain = 1.0f;
    g_holdLeft = 0;
}

}  // namespace vnpc
