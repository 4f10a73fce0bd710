// Placeholder until the device is built: attaches nothing.
#include "machine/devices.h"

namespace vnpc {

void AttachDma(const MachineConfig&) {}
void DetachDma() {}

}  // namespace vnpc
