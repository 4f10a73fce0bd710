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

// Renders `frames` (at most kMixChunkFrames) frames of every source into
// `out` as 16-bit L/R pairs. Interrupt level: no allocation, no lock.
void MixFrames(std::int16_t* out, std::size_t frames);

}  // namespace vnpc

#endif  // VARNEK_MACHINE_AUDIO_MIX_H
