// The mix of every AudioSource into one 16-bit stereo stream.
#include "machine/audio_mix.h"

#include <algorithm>
#include <array>

#include "machine/clock.h"

namespace vnpc {
namespace {

constexpr std::size_t kMaxSources = 8;

std::array<AudioSource*, kMaxSources> g_sources{};
std::size_t g_sourceCount = 0;
std::array<std::int32_t, kMixChunkFrames * kAudioChannels> g_mix{};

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

void MixFrames(std::int16_t* out, std::size_t frames) {
    frames = std::min(frames, kMixChunkFrames);
    const std::size_t samples = frames * kAudioChannels;
    std::fill_n(g_mix.begin(), samples, 0);
    for (std::size_t i = 0; i < g_sourceCount; i++) g_sources[i]->Render(g_mix.data(), frames);
    for (std::size_t i = 0; i < samples; i++) {
        out[i] = static_cast<std::int16_t>(std::clamp(g_mix[i], -32768, 32767));
    }
}

}  // namespace vnpc
