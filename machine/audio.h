// The machine's audio output: every device's sound mixed into one stereo
// stream at the host rate and sent to a WAV capture file and/or the host's
// live sound output.
#ifndef VARNEK_MACHINE_AUDIO_H
#define VARNEK_MACHINE_AUDIO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vnpc {

inline constexpr int kAudioRateHz = 44100;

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

// Where the sound went, in words for the user ("capture file x.wav", ...).
std::string AudioOutputDescription();

}  // namespace vnpc

#endif  // VARNEK_MACHINE_AUDIO_H
