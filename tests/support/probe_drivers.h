// The setup records of the real probe driver files (vntest::BuiltFile finds
// the files themselves), and the library's driver pointers put back after a
// test put its own there. Header only: the test links the library.
#ifndef VARNEK_TESTS_SUPPORT_PROBE_DRIVERS_H
#define VARNEK_TESTS_SUPPORT_PROBE_DRIVERS_H

#include <cstdint>
#include <string>

#include "lib/varnek.h"
#include "tests/support/build_folders.h"

namespace vntest {

// A setup record for the probe drivers with the given behaviour flags.
inline SetupRecord ProbeSetup(std::uint8_t probeFlags) {
    SetupRecord setup{};
    setup.driverBytes3[VN_SETUP_PROBE_FLAGS_OFFSET - VN_SETUP_PROBE_VALUE_OFFSET] = probeFlags;
    return setup;
}

// Restores the library's driver pointers after a test put its own there.
class DriverPointers {
  public:
    DriverPointers() : digital_(VN_DigitalDriver), midi_(VN_MidiDriver) {}
    ~DriverPointers() {
        VN_DigitalDriver = digital_;
        VN_MidiDriver = midi_;
    }
    DriverPointers(const DriverPointers&) = delete;
    DriverPointers& operator=(const DriverPointers&) = delete;

  private:
    DigitalDriverOps* digital_;
    MidiDriverOps* midi_;
};

}  // namespace vntest

#endif  // VARNEK_TESTS_SUPPORT_PROBE_DRIVERS_H
