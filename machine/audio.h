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

// The output's timeline: host frames [0, AudioFrameAt(t)) cover the machine
// time before clock t. Devices with a rate of their own use it to place
// their samples on the same frames as the output.
std::uint64_t AudioFrameAt(std::uint64_t clocks);

// Which output the machine chose at boot. An empty MachineConfig::audioOutput
// means: in real time, live where the host has a sound device, else the
// capture file; in manual time none (tests and tools name what they want,
// so that no run leaves a stray capture file behind).
enum class AudioOutputKind { None, Capture, Live };
AudioOutputKind AudioOutputInUse();
// The capture file's path, empty when there is none.
std::string AudioCapturePath();

// Writes everything rendered so far to the capture file and fixes its header
// (the file is complete and well-formed afterwards, and stays open).
// Main line only. Shutdown finishes the file itself.
void FlushAudioCapture();

}  // namespace vnpc

#endif  // VARNEK_MACHINE_AUDIO_H
