// Boot and shutdown of the emulated PC: the machine's own state, then the
// devices of the table in devices.h.
#include "machine/machine.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "machine/bios.h"
#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/conventional.h"
#include "machine/devices.h"
#include "machine/vectors.h"

namespace vnpc {
namespace {

bool g_booted = false;
MachineConfig g_config;
// The attached devices, in table order.
std::vector<std::unique_ptr<Device>> g_devices;

void ResetMachineState() {
    bus::Reset();
    vectors::Reset();
    bios::Reset();
    conventional::Reset();
}

void AttachDevices(const MachineConfig& config) {
    for (std::size_t i = 0; i < kDeviceCount; ++i) {
        // A null from `make` leaves the device out, so an index into g_devices need not match its
        // index in the table.
        std::unique_ptr<Device> device = kDeviceTable[i].make(config);
        if (device == nullptr) continue;
        device->Reset();
        g_devices.push_back(std::move(device));
    }
}

// Popping from the back destroys the last attached device first, an order that `clear()` does not
// promise.
void DetachDevices() {
    while (!g_devices.empty()) g_devices.pop_back();
}

}  // namespace

void Boot(const MachineConfig& config) {
    // Does nothing on a first boot; on a running machine it detaches the old devices before the
    // state under them is reset.
    Shutdown();
    clock::Scope scope;
    g_config = config;
    clock::Reset(config.time);
    ResetMachineState();
    AttachDevices(config);
    g_booted = true;
    // A refused timer is only reported: the machine stays booted with its devices attached.
    if (config.time == TimeMode::RealTime && !clock::StartRealTime())
        std::fprintf(stderr, "vnpc: the host refused the timer signal; time stands still\n");
}

void Shutdown() {
    if (!g_booted) return;
    clock::Stop();
    {
        clock::Scope scope;
        DetachDevices();
    }
    g_booted = false;
}

bool Booted() {
    return g_booted;
}

// The reference stays valid after Shutdown, which leaves the last configuration in place; the next
// Boot overwrites it.
const MachineConfig& Config() {
    return g_config;
}

}  // namespace vnpc
