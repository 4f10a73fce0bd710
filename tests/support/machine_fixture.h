// The emulated PC as the tests boot it: manual time (time moves only when
// the test advances it), no audio output, and only the sound devices the
// test chooses. One process has one machine, so a test boots it per test
// (ManualMachineTest), once per program (ManualMachineEnvironment,
// EnsureManualMachine), or itself, from TestMachineConfig.
#ifndef VARNEK_TESTS_SUPPORT_MACHINE_FIXTURE_H
#define VARNEK_TESTS_SUPPORT_MACHINE_FIXTURE_H

#include <gtest/gtest.h>

#include "machine/machine.h"

namespace vntest {

// The sound devices on the bus; the PIC, PIT, DMA and debug port are always there.
struct Devices {
    bool soundBlaster = false;
    bool opl3 = false;
    bool mpu401 = false;  // its SoundFont takes tens of milliseconds to load
    bool gus = false;     // the Gravis Ultrasound at its default settings
};
inline constexpr Devices kNoSoundDevices{};
// The card and the OPL3 at their default settings, as a program's machine has them.
inline constexpr Devices kSoundDevices{true, true};

// The configuration: the chosen devices, audio output "none", `time`.
vnpc::MachineConfig TestMachineConfig(Devices devices,
                                      vnpc::TimeMode time = vnpc::TimeMode::Manual);
// Boots (or reboots) a manual-time machine with those devices.
void BootManualMachine(Devices devices);
// Boots one unless a machine is up already (the tests of one program share it).
void EnsureManualMachine(Devices devices);

// A fresh machine for every test, shut down after it.
class ManualMachineTest : public ::testing::Test {
  protected:
    explicit ManualMachineTest(Devices devices = kNoSoundDevices) : devices_(devices) {}
    void SetUp() override { BootManualMachine(devices_); }
    void TearDown() override { vnpc::Shutdown(); }

  private:
    Devices devices_;
};

// One machine for the whole program:
//   ::testing::AddGlobalTestEnvironment(new vntest::ManualMachineEnvironment(...));
class ManualMachineEnvironment : public ::testing::Environment {
  public:
    explicit ManualMachineEnvironment(Devices devices) : devices_(devices) {}
    void SetUp() override { BootManualMachine(devices_); }
    void TearDown() override { vnpc::Shutdown(); }

  private:
    Devices devices_;
};

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_MACHINE_FIXTURE_H
