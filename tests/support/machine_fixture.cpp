/*
 * Turns a choice of devices into a machine configuration and boots it, in manual time unless a
 * caller of TestMachineConfig asks otherwise.
 */
#include "tests/support/machine_fixture.h"

namespace vntest {

vnpc::MachineConfig TestMachineConfig(Devices devices, vnpc::TimeMode time) {
    vnpc::MachineConfig config;
    config.time = time;
    config.soundBlaster = devices.soundBlaster;
    config.opl3 = devices.opl3;
    config.mpu401 = devices.mpu401;
    config.gus = devices.gus;
    config.audioOutput = "none";
    return config;
}

void BootManualMachine(Devices devices) {
    vnpc::Boot(TestMachineConfig(devices));
}

void EnsureManualMachine(Devices devices) {
    // A running machine is kept even when its devices differ from `devices`.
    if (!vnpc::Booted()) BootManualMachine(devices);
}

}  // namespace vntest
