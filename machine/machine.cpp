// Boot and shutdown of the emulated PC.
#include "machine/machine.h"

#include <cstdio>

#include "machine/bios.h"
#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/conventional.h"
#include "machine/debug_port.h"
#include "machine/devices.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/vectors.h"

namespace vnpc {
namespace {

bool g_booted = false;
MachineConfig g_config;

void ResetCoreChips() {
    bus::Reset();
    pit::Reset();
    pic::Reset();
    vectors::Reset();
    bios::Reset();
    conventional::Reset();
    debug_port::Reset();
    pit::ClaimPorts();
    pic::ClaimPorts();
    debug_port::ClaimPorts();
}

}  // namespace

void Boot(const MachineConfig& config) {
    Shutdown();
    clock::Scope scope;
    g_config = config;
    clock::Reset(config.time);
    ResetCoreChips();
    AttachAudioOutput(config);
    AttachDma(config);
    AttachSoundBlaster(config);
    AttachOpl3(config);
    g_booted = true;
    if (config.time == TimeMode::RealTime && !clock::StartRealTime())
        std::fprintf(stderr, "vnpc: the host refused the timer signal; time stands still\n");
}

void Shutdown() {
    if (!g_booted) return;
    clock::Stop();
    {
        clock::Scope scope;
        DetachOpl3();
        DetachSoundBlaster();
        DetachDma();
        DetachAudioOutput();
    }
    g_booted = false;
}

bool Booted() {
    return g_booted;
}

const MachineConfig& Config() {
    return g_config;
}

}  // namespace vnpc
