// The devices of the emulated PC, as the machine's boot attaches them: one
// table, walked in order by Boot and in reverse by Shutdown.
//
// Adding a device: write its source pair (a class derived from Device, see
// device.h, holding its PortClaim, TimeListener and AudioChannel as it needs,
// and a factory `std::unique_ptr<Device> MakeX(const MachineConfig&)`
// declared in its header that returns null when the config leaves it out),
// then add one row to kDeviceTable in devices.cpp. Boot resets each device
// right after making it; its destruction detaches it.
#ifndef VARNEK_MACHINE_DEVICES_H
#define VARNEK_MACHINE_DEVICES_H

#include <cstddef>

#include "machine/device.h"

namespace vnpc {

struct DeviceRow {
    const char* name;
    DeviceFactory make;
};

// The table, in boot order: the core chips first, then the audio output,
// which the sound devices feed, then the sound devices.
extern const DeviceRow kDeviceTable[];
extern const std::size_t kDeviceCount;

// The audio output's attach and detach (audio_output.cpp), which the
// table's audio-output row calls.
void AttachAudioOutput(const MachineConfig& config);
void DetachAudioOutput();

}  // namespace vnpc

#endif  // VARNEK_MACHINE_DEVICES_H
