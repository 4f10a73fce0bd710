// The machine's mix: every device that makes sound adds into one stereo
// stream at the host rate, on the machine's timeline, converted to 16 bits
// for whichever output sink the machine chose.
#ifndef VARNEK_MACHINE_AUDIO_MIX_H
#define VARNEK_MACHINE_AUDIO_MIX_H

#include <cstddef>
#include <cstdint>

#include "machine/time_units.h"

namespace vnpc {

inline constexpr int kAudioChannels = 2;

// A device that makes sound. The output calls Render whenever machine time
// has moved, with the machine locked against the timer signal, asking for
// the `frames` stereo frames (at kAudioRateHz, L/R interleaved) that cover
// the machine time since the previous call; the source adds its sound into
// `mix` (its own rate resampled to the host rate). Render may run at
// interrupt level: it allocates nothing and takes no lock.
struct AudioSource {
    virtual ~AudioSource() = default;
    virtual void Render(std::int32_t* mix, std::size_t frames) = 0;
};
void AddAudioSource(AudioSource* source);
void RemoveAudioSource(AudioSource* source);

// The mix's timeline: host frames [0, AudioFrameAt(t)) cover the machine
// time before clock t (ClocksToFrames). Devices with a rate of their own use
// it to place their samples on the same frames as the output.
std::uint64_t AudioFrameAt(std::uint64_t clocks);

// The most frames one MixFrames call makes.
inline constexpr std::size_t kMixChunkFrames = 512;

// Renders output frames [firstFrame, firstFrame + frames) (at most
// kMixChunkFrames of them, on the timeline of AudioFrameAt) of every source
// into `out` as 16-bit L/R pairs. Interrupt level: no allocation, no lock.
//
// The output stage is a peak limiter linked across both channels, for the
// rare peaks the sources' own headroom does not take: below its threshold
// (-0.1 dBFS) the mix passes bit for bit; above it the gain falls with a
// 0.5 ms attack, holds 20 ms while peaks keep coming and recovers with a
// 150 ms release, so that loud passages are turned down smoothly instead of
// clipped. It looks at each frame as it comes (no look-ahead: the output
// keeps the machine's timeline to the frame); a peak the attack would let
// reach full scale turns the gain down at once. Saturation at full scale is
// the last resort, for a mix beyond what a float gain holds exactly.
void MixFrames(std::int16_t* out, std::uint64_t firstFrame, std::size_t frames);
// Inside a source's Render: the output frame its first frame is.
std::uint64_t MixingFrame();

// The output stage's record since the last ResetAudioMixStatistics (Boot
// resets it): how hard the limiter worked and what still hit full scale.
struct AudioMixStatistics {
    std::uint64_t frames = 0;          // frames mixed
    std::uint64_t framesLimited = 0;   // frames mixed with the limiter's gain below 1
    double maxGainReductionDb = 0;     // the deepest gain reduction, in dB (>= 0)
    std::uint64_t clippedSamples = 0;  // samples saturated at full scale after the limiter
    std::int32_t mixPeak = 0;          // the largest magnitude of the mix before the limiter
};
AudioMixStatistics AudioMixStatisticsNow();
// The largest magnitude of each channel's mix, before the limiter, since the
// previous call (or the boot), which starts the next span: what a level
// meter shows. Above 32767 means the limiter turned that span down. Main line.
struct AudioMixPeaks {
    std::int32_t left = 0;
    std::int32_t right = 0;
};
AudioMixPeaks TakeAudioMixPeaks();
// Also returns the limiter to unity gain. Main line.
void ResetAudioMixStatistics();

}  // namespace vnpc

#endif  // VARNEK_MACHINE_AUDIO_MIX_H
