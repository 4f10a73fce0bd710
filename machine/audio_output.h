// The machine's audio output: the mix of every device, rendered as machine
// time moves and sent to the sink the machine chose at boot.
#ifndef VARNEK_MACHINE_AUDIO_OUTPUT_H
#define VARNEK_MACHINE_AUDIO_OUTPUT_H

#include <string>

namespace vnpc {

// Where the sound goes, in words for the user ("capture file x.wav", ...).
// The live output opens its sound device in the background once a program
// is on its way to sound: until that has settled, this says so.
std::string AudioOutputDescription();
// A program is on its way to sound (the library loads its drivers): a live
// output starts opening its sound device now, in the background, rather
// than at the machine's first use. Main line.
void PrepareAudioOutput();
// Main line: waits until a live output's sound device, being opened, plays
// or has failed (at most a few seconds, for a sound server that does not
// answer); at once otherwise. Before telling the user where the sound went.
void AwaitAudioOutput();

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
