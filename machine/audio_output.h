// The machine's audio output: the mix of every device, rendered as machine
// time moves and sent to the sink the machine chose at boot.
#ifndef VARNEK_MACHINE_AUDIO_OUTPUT_H
#define VARNEK_MACHINE_AUDIO_OUTPUT_H

#include <string>

namespace vnpc {

// Where the sound went, in words for the user ("capture file x.wav", ...).
std::string AudioOutputDescription();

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

#endif  // VARNEK_MACHINE_AUDIO_OUTPUT_H
