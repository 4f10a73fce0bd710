// Placeholder until the device is built: attaches nothing.
#include "machine/devices.h"

namespace vnpc {

void AttachSoundBlaster(const MachineConfig&) {}
void DetachSoundBlaster() {}

}  // namespace vnpc
