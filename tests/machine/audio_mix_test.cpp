// The machine's output stage as a listener meets it: sound below the
// limiter's threshold passes bit for bit; a mix beyond full scale is turned
// down without a sample at full scale, the gain reduction is reported, the
// gain holds steady over a loud low note (no flutter between its crests)
// and returns to exactly 1 after the loud passage.
#include "machine/audio_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// A sine of `amplitude` at `hz`, until `loudFrames`, then at `afterAmplitude`.
struct Tone final : vnpc::AudioSource {
    double amplitude = 0;
    double afterAmplitude = 0;
    double hz = 440;
    std::size_t loudFrames = 0;
    std::size_t frame = 0;

    std::int32_t At(std::size_t n) const {
        const double level = n < loudFrames ? amplitude : afterAmplitude;
        return static_cast<std::int32_t>(
            std::lrint(level * std::sin(2 * M_PI * hz * double(n) / vnpc::kAudioRateHz)));
    }
    void Render(std::int32_t* mix, std::size_t frames) override {
        for (std::size_t i = 0; i < frames; i++, frame++) {
            mix[2 * i] += At(frame);
            mix[2 * i + 1] += At(frame);
        }
    }
};

// Mixes `seconds` of `tone` alone; the left channel.
std::vector<int> Mix(Tone& tone, double seconds) {
    vnpc::AddAudioSource(&tone);
    vnpc::ResetAudioMixStatistics();
    std::vector<int> left;
    std::vector<std::int16_t> out(vnpc::kMixChunkFrames * vnpc::kAudioChannels);
    const auto frames = static_cast<std::size_t>(seconds * vnpc::kAudioRateHz);
    while (left.size() < frames) {
        vnpc::MixFrames(out.data(), left.size(), vnpc::kMixChunkFrames);
        for (std::size_t i = 0; i < vnpc::kMixChunkFrames; i++) left.push_back(out[2 * i]);
    }
    vnpc::RemoveAudioSource(&tone);
    return left;
}

int Peak(const std::vector<int>& x, std::size_t from, std::size_t to) {
    int peak = 0;
    for (std::size_t i = from; i < to; i++) peak = std::max(peak, std::abs(x[i]));
    return peak;
}

TEST(AudioMix, BelowTheThresholdTheMixPassesBitForBit) {
    Tone tone;
    tone.amplitude = 32256;  // the loudest an 8-bit voice at unity reaches
    tone.loudFrames = SIZE_MAX;
    const std::vector<int> left = Mix(tone, 0.5);
    for (std::size_t i = 0; i < left.size(); i++) ASSERT_EQ(left[i], tone.At(i)) << "frame " << i;
    const vnpc::AudioMixStatistics stats = vnpc::AudioMixStatisticsNow();
    EXPECT_EQ(stats.framesLimited, 0u);
    EXPECT_EQ(stats.maxGainReductionDb, 0.0);
    EXPECT_EQ(stats.clippedSamples, 0u);
}

// 0.3 s of a mix at twice, four and sixteen times full scale, then a quiet
// tone: nothing reaches full scale, the reduction is reported as deep as the
// overload, and within the release the quiet tone is bit for bit again.
TEST(AudioMix, AnOverloadIsTurnedDownWithoutClippingAndRecovers) {
    for (const double overload : {2.0, 4.0, 16.0}) {
        SCOPED_TRACE(overload);
        Tone tone;
        tone.amplitude = 32767 * overload;
        tone.afterAmplitude = 8000;
        tone.loudFrames = vnpc::kAudioRateHz * 3 / 10;
        const std::vector<int> left = Mix(tone, 2.5);
        const vnpc::AudioMixStatistics stats = vnpc::AudioMixStatisticsNow();
        EXPECT_LT(Peak(left, 0, left.size()), 32767);
        EXPECT_EQ(stats.clippedSamples, 0u);
        EXPECT_GT(stats.mixPeak, tone.amplitude * 0.99) << "the mix's own peak, before the limiter";
        const double overloadDb = 20 * std::log10(overload);
        EXPECT_GT(stats.maxGainReductionDb, overloadDb);
        EXPECT_LT(stats.maxGainReductionDb, overloadDb + 0.5);
        // Held just below full scale after the attack, not far below it.
        EXPECT_GT(Peak(left, tone.loudFrames / 2, tone.loudFrames), 32000);
        // 1.5 s after the loud part the quiet tone is untouched.
        for (std::size_t i = tone.loudFrames + vnpc::kAudioRateHz * 3 / 2; i < left.size(); i++)
            ASSERT_EQ(left[i], tone.At(i)) << "frame " << i;
    }
}

// A loud 40 Hz note held 1 s above full scale: after the attack every crest
// comes out at the same level (the gain holds between crests instead of
// recovering and grabbing again, which a listener hears as a rattle), and
// the limiter acted on that note's frames only.
TEST(AudioMix, TheGainHoldsSteadyOverALoudLowNote) {
    Tone tone;
    tone.hz = 40;
    tone.amplitude = 45000;
    tone.loudFrames = vnpc::kAudioRateHz;
    const std::vector<int> left = Mix(tone, 2.0);
    const std::size_t half = vnpc::kAudioRateHz / 80;  // one crest per half period
    int lowest = 32767;
    int highest = 0;
    for (std::size_t from = vnpc::kAudioRateHz / 10; from + half <= tone.loudFrames; from += half) {
        const int crest = Peak(left, from, from + half);
        lowest = std::min(lowest, crest);
        highest = std::max(highest, crest);
    }
    EXPECT_LT(highest, 32767);
    EXPECT_LT(highest - lowest, 40) << "crests from " << lowest << " to " << highest;
    const vnpc::AudioMixStatistics stats = vnpc::AudioMixStatisticsNow();
    EXPECT_LT(stats.framesLimited, tone.loudFrames + vnpc::kAudioRateHz);
    EXPECT_GT(stats.framesLimited, tone.loudFrames - vnpc::kAudioRateHz / 20);
}

}  // namespace
