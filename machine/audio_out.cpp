// Placeholder until the device is built: attaches nothing.
#include "machine/devices.h"

namespace vnpc {

void AttachAudioOutput(const MachineConfig&) {}
void DetachAudioOutput() {}

}  // namespace vnpc

#include "machine/audio.h"
namespace vnpc {
void AddAudioSource(AudioSource*) {}
void RemoveAudioSource(AudioSource*) {}
std::string AudioOutputDescription() { return "no audio output"; }
}  // namespace vnpc
