// Placeholder until the device is built: attaches nothing.
#include "machine/devices.h"

namespace vnpc {

void AttachOpl3(const MachineConfig&) {}
void DetachOpl3() {}

}  // namespace vnpc
