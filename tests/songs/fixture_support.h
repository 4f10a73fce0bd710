// Moved to the test support library: "tests/support/bytes.h", "debug_log.h",
// "files.h", "machine_fixture.h", "probe_drivers.h", "scratch_dir.h". This
// forwarding header goes once no test uses it.
#ifndef VARNEK_TESTS_FIXTURE_SUPPORT_H
#define VARNEK_TESTS_FIXTURE_SUPPORT_H

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/heap_faults.h"
#include "tests/support/bytes.h"
#include "tests/support/debug_log.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/probe_drivers.h"
#include "tests/support/scratch_dir.h"

namespace vntest {

inline void BootManualMachine() {
    EnsureManualMachine(kSoundDevices);
}

}  // namespace vntest

#endif  // VARNEK_TESTS_FIXTURE_SUPPORT_H
