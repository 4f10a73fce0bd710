// The sound devices of the emulated PC, as the machine's boot attaches them.
// Each lives in its own source pair and meets the rest of the machine only
// over the port bus, the interrupt request lines, DMA and the audio output.
#ifndef VARNEK_MACHINE_DEVICES_H
#define VARNEK_MACHINE_DEVICES_H

#include "machine/machine.h"

namespace vnpc {

// Called by Boot after the core chips are up, in this order; each claims
// its ports and registers its time listener and audio source as needed.
void AttachAudioOutput(const MachineConfig& config);
void AttachDma(const MachineConfig& config);
void AttachSoundBlaster(const MachineConfig& config);
void AttachOpl3(const MachineConfig& config);
// Called by Shutdown in reverse order.
void DetachOpl3();
void DetachSoundBlaster();
void DetachDma();
void DetachAudioOutput();

}  // namespace vnpc

#endif  // VARNEK_MACHINE_DEVICES_H
